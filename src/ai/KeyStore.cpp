#include "ai/KeyStore.h"

#include "base/Utf8.h"
#include "base/Files.h"
#include "base/Json.h"
#include "base/Paths.h"
#include "platform/secrets/SecretStore.h"

#include <sys/stat.h>

namespace wenmar::ai {
namespace {
using platform::SecretStore;

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

// The key file's object; anything but an object of texts reads as empty.
base::Json readKeys(const std::filesystem::path& file) {
    auto empty = base::Json::object();
    auto bytes = base::readWhole(file);
    if (!bytes) return empty;
    auto parsed = base::parseJson(bytes->view());
    if (!parsed || !parsed->is_object()) return empty;
    for (const auto& [name, value] : parsed->items())
        if (!value.is_string()) return empty;
    return *parsed;
}
}  // namespace

KeyStore::KeyStore(platform::SecretStore* secrets, std::string service)
    : secrets_(secrets), service_(std::move(service)) {}

const std::optional<std::filesystem::path>& KeyStore::keyFile() {
    if (decided_) return keyFile_;
    decided_ = true;
    SecretStore::Status status = SecretStore::Status::Failed;
    if (secrets_) status = secrets_->find(service_, probeAccount).status;
    if (status == SecretStore::Status::Found || status == SecretStore::Status::NotFound) return keyFile_;
    auto folder = base::paths::appSupport() / "Wenmar";
    base::makeFolders(folder, kFolderMode);
    keyFile_ = folder / "keys.json";
    return keyFile_;
}

std::optional<std::string> KeyStore::loadKey(const std::string& provider) {
    std::lock_guard lock(lock_);
    if (auto it = cache_.find(provider); it != cache_.end()) {
        if (it->second.empty()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> value;
    if (const auto& file = keyFile()) {
        auto keys = readKeys(*file);
        if (auto it = keys.find(provider); it != keys.end()) value = it->get<std::string>();
    } else {
        auto found = secrets_->find(service_, provider);
        if (found.status == SecretStore::Status::Found && base::isUtf8(found.secret)) value = std::move(found.secret);
    }
    cache_[provider] = value.value_or("");
    return value;
}

void KeyStore::saveKey(const std::string& key, const std::string& provider) {
    std::lock_guard lock(lock_);
    cache_[provider] = key;
    if (const auto& file = keyFile()) {
        auto keys = readKeys(*file);
        if (key.empty()) keys.erase(provider);
        else keys[provider] = key;
        std::string text;
        try {
            text = keys.dump();
        } catch (const base::Json::exception&) {
            return;  // not encodable: the key lives in the cache for this run
        }
        base::atomicWrite(*file, text, kFileMode);
        ::chmod(file->c_str(), kFileMode);
    } else {
        // Replaced by delete and add, never updated in place; both outcomes are ignored.
        secrets_->remove(service_, provider);
        if (!key.empty()) secrets_->add(service_, provider, key);
    }
}

}  // namespace wenmar::ai

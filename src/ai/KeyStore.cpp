#include "ai/KeyStore.h"

#include "base/Utf8.h"
#include "base/Files.h"
#include "base/Json.h"
#include "base/Paths.h"
#include "platform/secrets/SecretStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

namespace wenmar::ai {
namespace {
using platform::SecretStore;

constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;

// The key file's object; anything but an object of texts reads as empty.
struct KeyFile {
    base::Json keys = base::Json::object();
    bool unreadable = false;  // something is there that does not read as keys
};

KeyFile readKeys(const std::filesystem::path& file) {
    KeyFile f;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        // A missing file is simply empty. Another error, such as EACCES, means that something may
        // be there, so saveKey() must set it aside before writing.
        f.unreadable = errno != ENOENT;
        return f;
    }
    // Assumed until the content has proved itself, so that the early returns below report it.
    f.unreadable = true;
    auto bytes = base::readWhole(file);
    if (!bytes) return f;
    if (bytes->size() == 0) {
        f.unreadable = false;  // holds nothing to keep
        return f;
    }
    auto parsed = base::parseJson(bytes->view());
    if (!parsed || !parsed->is_object()) return f;
    // One value that is no text rejects the whole file: {"claude": "a", "openai": 5} gives no keys
    // at all. loadKey() relies on this when it takes a value as a string without a check.
    for (const auto& [name, value] : parsed->items())
        if (!value.is_string()) return f;
    f.keys = std::move(*parsed);
    f.unreadable = false;
    return f;
}

// What an interrupted write of the key file left behind. A write takes far less than
// this, so a younger one may be another instance's write in progress (at a takeover).
void removeStaleWrites(const std::filesystem::path& file) {
    constexpr auto kStale = std::chrono::seconds(2);
    std::error_code ec;
    const std::string prefix = file.filename().string() + ".tmp-";
    auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || !entry.is_regular_file(ec)) continue;
        auto changed = entry.last_write_time(ec);
        if (!ec && now - changed > kStale) std::filesystem::remove(entry.path(), ec);
    }
}

bool writeKeys(const std::filesystem::path& file, const base::Json& keys) {
    std::string text;
    try {
        text = keys.dump();
    } catch (const base::Json::exception&) {
        return false;  // not encodable
    }
    bool written = base::atomicWrite(file, text, kFileMode);
    ::chmod(file.c_str(), kFileMode);
    return written;
}

// Moves a key file that does not read aside ("keys.json.unreadable", then "-2", "-3"
// ...), readable by the user alone, so that the keys it may hold are not written over.
bool setAside(const std::filesystem::path& file) {
    for (int n = 1; n <= 100; ++n) {
        std::string aside = file.string() + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        // RENAME_NOREPLACE fails with EEXIST where the name is taken, so an earlier set-aside file
        // survives and the next number is tried.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            struct stat st {};
            // chmod follows symbolic links, so the mode is changed only on a regular file.
            if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), kFileMode);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}
}  // namespace

KeyStore::KeyStore(platform::SecretStore* secrets, std::string service)
    : secrets_(secrets), service_(std::move(service)) {}

const std::optional<std::filesystem::path>& KeyStore::keyFile() {
    if (decided_) return keyFile_;
    decided_ = true;
    SecretStore::Status status = SecretStore::Status::Failed;
    if (secrets_) status = secrets_->find(service_, probeAccount).status;
    auto folder = base::paths::appSupport() / "Wenmar";
    if (status == SecretStore::Status::Found || status == SecretStore::Status::NotFound) {
        moveFileKeysToKeyring(folder / "keys.json");
        return keyFile_;
    }
    base::makeFolders(folder, kFolderMode);
    keyFile_ = folder / "keys.json";
    removeStaleWrites(*keyFile_);
    return keyFile_;
}

void KeyStore::moveFileKeysToKeyring(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) return;  // nothing is made where nothing was
    removeStaleWrites(file);
    auto current = readKeys(file);
    if (current.unreadable || !std::filesystem::exists(file, ec)) return;
    base::Json left = base::Json::object();
    for (const auto& [provider, value] : current.keys.items()) {
        const auto& key = value.get_ref<const std::string&>();
        // Seen this run whether or not it moves; a key being saved right now wins.
        cache_.emplace(provider, key);
        if (!secrets_->store(service_, provider, key)) left[provider] = key;
    }
    // The file goes only once the keyring holds all it held: keys leave it, never get lost.
    if (left.empty()) std::filesystem::remove(file, ec);
    else if (left.size() < current.keys.size()) writeKeys(file, left);
}

std::optional<std::string> KeyStore::loadKey(const std::string& provider) {
    std::lock_guard lock(lock_);
    const auto& file = keyFile();  // first: deciding may bring keys over from the key file
    if (auto it = cache_.find(provider); it != cache_.end()) {
        if (it->second.empty()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> value;
    if (file) {
        auto keys = readKeys(*file).keys;
        if (auto it = keys.find(provider); it != keys.end()) value = it->get<std::string>();
    } else {
        auto found = secrets_->find(service_, provider);
        if (found.status == SecretStore::Status::Found && base::isUtf8(found.secret)) value = std::move(found.secret);
    }
    cache_[provider] = value.value_or("");
    return value;
}

bool KeyStore::saveKey(const std::string& key, const std::string& provider) { return save(key, provider, true); }

bool KeyStore::storeKey(const std::string& key, const std::string& provider) { return save(key, provider, false); }

bool KeyStore::save(const std::string& key, const std::string& provider, bool keepRefused) {
    std::lock_guard lock(lock_);
    std::optional<std::string> before;
    if (auto it = cache_.find(provider); it != cache_.end()) before = it->second;
    cache_[provider] = key;
    bool stored = false;
    if (const auto& file = keyFile()) {
        auto current = readKeys(*file);
        if (!current.unreadable || setAside(*file)) {
            auto& keys = current.keys;
            if (key.empty()) keys.erase(provider);
            else keys[provider] = key;
            stored = writeKeys(*file, keys);
        }
    } else if (key.empty()) {
        stored = secrets_->remove(service_, provider);
    } else {
        // One step: a kill at any moment leaves the old key or the new one.
        stored = secrets_->store(service_, provider, key);
    }
    if (!stored && !keepRefused) {
        // What the storage still holds is what this run uses.
        if (before) cache_[provider] = *before;
        else cache_.erase(provider);
    }
    return stored;
}

}  // namespace wenmar::ai

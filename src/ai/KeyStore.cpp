/*
 * Loads and saves one secret per provider through a cache backed by either the keyring or a JSON
 * key file. The first save or uncached load probes the keyring, and the choice then stands for the
 * object's life. Both public methods hold the lock from start to end, because cache and choice are
 * shared. A save to the file reads the whole object, changes one entry and writes it all back.
 */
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
    // NotFound is as good as Found here: the keyring answered. Without a keyring the status stays
    // Failed, which selects the file.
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
        auto keys = readKeys(*file).keys;
        if (auto it = keys.find(provider); it != keys.end()) value = it->get<std::string>();
    } else {
        // secrets_ is not null here: keyFile() gives nothing only after a probe through it
        // succeeded.
        auto found = secrets_->find(service_, provider);
        if (found.status == SecretStore::Status::Found && base::isUtf8(found.secret)) value = std::move(found.secret);
    }
    // A miss is remembered too, as empty text, so the storage is not asked again.
    cache_[provider] = value.value_or("");
    return value;
}

bool KeyStore::saveKey(const std::string& key, const std::string& provider) {
    std::lock_guard lock(lock_);
    // Goes first, so that the key is usable even where a step below returns false.
    cache_[provider] = key;
    if (const auto& file = keyFile()) {
        auto current = readKeys(*file);
        // Where the old file cannot be moved away, nothing is written and its content stays.
        if (current.unreadable && !setAside(*file)) return false;
        auto& keys = current.keys;
        if (key.empty()) keys.erase(provider);
        else keys[provider] = key;
        std::string text;
        try {
            text = keys.dump();
        } catch (const base::Json::exception&) {
            return false;  // not encodable: the key lives in the cache for this run
        }
        bool written = base::atomicWrite(*file, text, kFileMode);
        ::chmod(file->c_str(), kFileMode);
        return written;
    }
    // Replaced by delete and add, never updated in place.
    bool removed = secrets_->remove(service_, provider);
    // With an empty key the removal is the result; otherwise its outcome is ignored and the add
    // decides.
    if (key.empty()) return removed;
    return secrets_->add(service_, provider, key);
}

}  // namespace wenmar::ai

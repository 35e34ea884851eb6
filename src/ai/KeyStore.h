#pragma once
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace wenmar::platform {
class SecretStore;
}

namespace wenmar::ai {

// One secret text per provider, kept in the user's keyring or, where the keyring
// refuses, in a key file only the user can read. Each provider's storage is read at
// most once per run; what was read or saved is remembered for the rest of it.
// Keys that a run without a working keyring left in the key file move into the keyring
// once it works. Safe from any thread; a call may wait for the disk, and for the keyring
// as long as the keyring store allows.
class KeyStore {
public:
    // secrets may be null: the key file is then used.
    KeyStore(platform::SecretStore* secrets, std::string service);

    // The provider's key, or nothing.
    std::optional<std::string> loadKey(const std::string& provider);
    // Stores the key; an empty key removes the provider's key. The key is used for the
    // rest of the run in any case; false when the storage refused it, so that it will
    // be gone at the next start.
    bool saveKey(const std::string& key, const std::string& provider);
    // Like saveKey, but a key the storage refused is not used either: the provider then
    // reads as what the storage holds.
    bool storeKey(const std::string& key, const std::string& provider);

    // The account that is looked up once per run to see whether the keyring works;
    // it is never written.
    static constexpr const char* probeAccount = "probe";

private:
    // Decided by the probe on first use, then fixed for the run: nothing means the
    // keyring is used. Called with lock_ held.
    const std::optional<std::filesystem::path>& keyFile();
    // Keys that a run without a keyring left in the key file go into the keyring.
    // Called with lock_ held.
    void moveFileKeysToKeyring(const std::filesystem::path& file);
    bool save(const std::string& key, const std::string& provider, bool keepRefused);

    platform::SecretStore* secrets_;
    const std::string service_;
    std::map<std::string, std::string> cache_;  // empty text: known to have no key
    std::mutex lock_;                             // not re-entrant: no member calls another under it
    bool decided_ = false;
    std::optional<std::filesystem::path> keyFile_;
};

}  // namespace wenmar::ai

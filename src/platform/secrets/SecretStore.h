#pragma once
#include <string>

namespace wenmar::platform {

// The user's secret storage (the desktop keyring): at most one secret per service and
// account. No call ever waits for the user: where the store would have to ask (an
// unlock prompt, a new keyring), the call fails instead. No call waits long on a store
// that does not answer either: past a short bound it fails, and so does every later one.
class SecretStore {
public:
    enum class Status { Found, NotFound, Failed };
    struct Lookup {
        Status status = Status::Failed;
        std::string secret;  // the stored bytes, when found
    };

    virtual ~SecretStore() = default;
    virtual Lookup find(const std::string& service, const std::string& account) = 0;
    // Removes every secret of the service and account; false when the store refused.
    virtual bool remove(const std::string& service, const std::string& account) = 0;
    // Stores the secret, replacing one of the same service and account in the same step,
    // so that the old or the new secret is there whenever the caller stops; false when
    // the store refused (what was there stays).
    virtual bool store(const std::string& service, const std::string& account, const std::string& secret) = 0;
};

}  // namespace wenmar::platform

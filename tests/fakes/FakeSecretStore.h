#pragma once
#include "platform/secrets/SecretStore.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wenmar::fakes {

// A keyring in memory that records every call ("find openai", "remove openai",
// "store openai"). With refuse set it fails every call, like a locked keyring.
class FakeSecretStore final : public platform::SecretStore {
public:
    Lookup find(const std::string& service, const std::string& account) override;
    bool remove(const std::string& service, const std::string& account) override;
    bool store(const std::string& service, const std::string& account, const std::string& secret) override;

    // The stored secrets of one service, by account.
    std::map<std::string, std::string> items(const std::string& service) const;
    std::vector<std::string> calls() const;

    std::multimap<std::pair<std::string, std::string>, std::string> stored;
    bool refuse = false;
    bool refuseStore = false;  // a keyring that answers but will not take a secret

private:
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
};

}  // namespace wenmar::fakes

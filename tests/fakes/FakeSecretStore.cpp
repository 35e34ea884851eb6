/*
 * Keeps secrets in a multimap keyed by service and account, with one mutex around each method's
 * work. Finding, removing and storing log the call before the refusal flags are checked, so
 * refused calls show up in the log too; reading the items or the log adds nothing to it.
 */
#include "fakes/FakeSecretStore.h"

namespace wenmar::fakes {

platform::SecretStore::Lookup FakeSecretStore::find(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    calls_.push_back("find " + account);
    if (refuse) return {};
    auto it = stored.find({service, account});
    if (it == stored.end()) return {Status::NotFound, {}};
    return {Status::Found, it->second};
}

bool FakeSecretStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    calls_.push_back("remove " + account);
    if (refuse) return false;
    stored.erase({service, account});
    // Also true when there was nothing to erase.
    return true;
}

bool FakeSecretStore::store(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mu_);
    calls_.push_back("store " + account);
    if (refuse || refuseStore) return false;
    // Erasing by key drops every duplicate entry, so one secret is left; emplace alone would add a
    // second.
    stored.erase({service, account});
    stored.emplace(std::make_pair(service, account), secret);
    return true;
}

std::map<std::string, std::string> FakeSecretStore::items(const std::string& service) const {
    std::lock_guard lock(mu_);
    std::map<std::string, std::string> out;
    for (const auto& [key, secret] : stored)
        if (key.first == service) out[key.second] = secret;
    return out;
}

std::vector<std::string> FakeSecretStore::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

}  // namespace wenmar::fakes

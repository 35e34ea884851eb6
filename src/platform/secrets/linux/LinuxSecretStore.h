#pragma once
#include "platform/secrets/SecretStore.h"

#include <memory>

namespace wenmar::platform::linux_ {

// The desktop keyring over the Secret Service (libsecret): items of the generic schema
// keyed by "service" and "account", stored in the default collection. The store counts
// as working only while that collection exists and is unlocked; it never unlocks,
// never creates a collection and never shows a prompt, so no call waits for the user.
// A service that does not answer within 2 s counts as unavailable for the rest of the run.
std::unique_ptr<SecretStore> makeSecretStore();

}  // namespace wenmar::platform::linux_

#pragma once
#include "platform/speech/Permissions.h"

#include <memory>

namespace wenmar::platform::linux_ {

// Linux asks no one: speech recognition runs on the machine and is always allowed;
// the microphone counts as granted when a record stream can be opened on the
// default source of the sound server.
std::unique_ptr<Permissions> makePermissions();

}  // namespace wenmar::platform::linux_

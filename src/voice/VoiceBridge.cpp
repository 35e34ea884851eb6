#include "voice/VoiceBridge.h"

namespace wenmar::voice {

VoiceBridge::VoiceBridge(const platform::Platform& platform) : platform_(platform) {}
VoiceBridge::~VoiceBridge() = default;

void VoiceBridge::onMessage(const base::Json&) {}

}  // namespace wenmar::voice

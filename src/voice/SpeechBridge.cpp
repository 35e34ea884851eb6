#include "voice/SpeechBridge.h"

namespace wenmar::voice {

SpeechBridge::SpeechBridge(const platform::Platform& platform) : platform_(platform) {}
SpeechBridge::~SpeechBridge() = default;

void SpeechBridge::onMessage(const base::Json&) {}

}  // namespace wenmar::voice

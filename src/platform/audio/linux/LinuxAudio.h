#pragma once
#include "platform/audio/AudioEngine.h"

#include <memory>

namespace wenmar::platform::linux_ {

// The engines of a run on this platform: PulseAudio, echo cancellation by speexdsp.
std::unique_ptr<platform::AudioEngineFactory> makeAudioEngineFactory();

}  // namespace wenmar::platform::linux_

#pragma once
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"

#include <functional>

namespace wenmar::voice {

// Takes what the main mixer of a captured engine puts out: each buffer, its time and the
// engine it came from (two engines may be captured at once). Called on audio threads.
using CaptureSink =
    std::function<void(const platform::PcmBuffer& buffer, const platform::AudioTime& when, const void* engine)>;

}  // namespace wenmar::voice

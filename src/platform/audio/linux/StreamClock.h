#pragma once
#include <cmath>
#include <cstdint>

namespace wenmar::platform::linux_ {

// Turns the jittery "now ± latency" of each callback into a steady clock for the stream's
// frames: it follows the measurements slowly and jumps only when they move a lot (a stall,
// an underrun).
class StreamClock {
public:
    void restart() { anchored_ = false; }
    // `earliest`: no frame is heard before it (for output: now). A prediction earlier than
    // that means the stream ran dry and plays on from later: a step, however small.
    double timeOf(int64_t frame, double measured, double rate, double earliest = -1e300) {
        const double predicted = anchorTime_ + double(frame - anchorFrame_) / rate;
        if (!anchored_ || std::fabs(measured - predicted) > 0.02 || predicted < earliest) {
            anchored_ = true;
            anchorTime_ = measured;
            anchorFrame_ = frame;
            return measured;
        }
        anchorTime_ += 0.05 * (measured - predicted);
        return predicted + 0.05 * (measured - predicted);
    }

private:
    bool anchored_ = false;
    double anchorTime_ = 0;
    int64_t anchorFrame_ = 0;
};

}  // namespace wenmar::platform::linux_

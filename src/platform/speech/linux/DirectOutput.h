#pragma once
#include "platform/audio/AudioDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wenmar::platform::linux_ {

// A playback stream of its own for speech that is spoken directly: a producer thread
// appends samples, the device's thread plays them, and marks placed at sample positions
// are told when their sample is heard. Positions count every frame ever appended. The
// stream is open only while there is speech: the first samples that reach a closed stream
// ask for it to be opened, so the server's first request finds them waiting.
class DirectOutput final : public AudioDeviceClient {
public:
    // Told on the device's thread: the host time at which the marked frame is heard.
    using Mark = std::function<void(double heardAt)>;

    explicit DirectOutput(std::unique_ptr<AudioDevice> device);
    ~DirectOutput() override;
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    // Interleaved float, the device's output format.
    AudioFormat format() const { return format_; }

    // Told (on the producer's thread) when samples wait for a closed stream.
    void setWantsOpen(std::function<void()> wantsOpen) { wantsOpen_ = std::move(wantsOpen); }
    // Main thread. Opening when open does nothing. `failed` is told on the device's
    // thread when the stream stops by itself. Closing drops what is queued.
    std::optional<AudioError> open(std::function<void()> failed);
    void close();
    bool isOpen() const { return open_; }

    // Any thread. The current epoch: clear() starts a new one, and what is appended or
    // marked for an older epoch is dropped.
    uint64_t epoch() const;
    // The position after the last appended frame.
    int64_t end() const;
    // Appends frames; waits while more than `ahead` seconds are queued. False (nothing
    // appended) once the epoch has moved on.
    bool append(const float* interleaved, uint32_t frames, uint64_t epoch, double ahead = 2.0);
    // A mark at a position (marks must come in position order); at or before what has
    // been played already, it is told with the next block.
    bool mark(int64_t position, Mark mark, uint64_t epoch);
    // Drops what is queued and every mark; wakes a waiting append.
    void clear();

    // AudioDeviceClient (the device's thread).
    void renderOutput(float* interleaved, uint32_t frames, const OutputTiming& timing) override;
    void deliverInput(const float*, uint32_t, double) override {}
    void deviceFailed(const AudioError& error) override;

private:
    std::unique_ptr<AudioDevice> device_;
    AudioFormat format_;
    std::atomic<bool> open_{false};
    std::function<void()> failed_;
    std::function<void()> wantsOpen_;
    bool asked_ = false;  // wantsOpen_ told since the stream closed

    mutable std::mutex mu_;
    std::condition_variable room_;
    std::deque<float> queue_;
    int64_t appended_ = 0;  // frames
    int64_t played_ = 0;    // frames taken from the queue
    uint64_t epoch_ = 0;
    std::deque<std::pair<int64_t, Mark>> marks_;
    std::vector<std::pair<double, Mark>> due_;  // marks told after the lock is released
    // Marks due while the stream's timing was a guess, by stream frame, until it is measured.
    std::vector<std::pair<int64_t, Mark>> held_;
    int64_t rendered_ = 0;  // frames handed to the stream since it opened, silence included
};

}  // namespace wenmar::platform::linux_

/*
 * Passes interleaved samples from a producer thread to the device's thread through one queue, with
 * marks kept beside it by absolute frame position. append() blocks for room and renderOutput()
 * drains the queue, makes room and fires the marks that fell due. The mutex guards the queue, the
 * counters and the epoch; clear() moves the epoch on, so a producer still working for an older one
 * gets false.
 */
#include "platform/speech/linux/DirectOutput.h"

#include <algorithm>

namespace wenmar::platform::linux_ {

DirectOutput::DirectOutput(std::unique_ptr<AudioDevice> device) : device_(std::move(device)) {
    if (device_) format_ = device_->outputFormat();
    due_.reserve(64);
}

DirectOutput::~DirectOutput() { close(); }

std::optional<AudioError> DirectOutput::open(std::function<void()> failed) {
    if (open_) return std::nullopt;
    if (!device_ || !format_.isValid()) return AudioError{"wenmar.speech", 1, "no sound output"};
    failed_ = std::move(failed);
    {
        std::lock_guard lock(mu_);
        // Held marks are placed by rendered_, so both start afresh with the stream; the queue
        // stays, since its samples may be what asked for it.
        rendered_ = 0;
        held_.clear();
    }
    if (auto err = device_->startOutput(*this)) return err;
    open_ = true;
    return std::nullopt;
}

void DirectOutput::close() {
    if (open_) device_->stop();
    open_ = false;
    // Also frees a producer blocked in append(), which no device would drain now.
    clear();
    std::lock_guard lock(mu_);
    asked_ = false;
}

uint64_t DirectOutput::epoch() const {
    std::lock_guard lock(mu_);
    return epoch_;
}

int64_t DirectOutput::end() const {
    std::lock_guard lock(mu_);
    return appended_;
}

bool DirectOutput::append(const float* interleaved, uint32_t frames, uint64_t epoch, double ahead) {
    const uint32_t channels = format_.channels;
    const int64_t limit = int64_t(ahead * format_.sampleRate);
    bool ask = false;
    {
        std::unique_lock lock(mu_);
        // The limit is tested before the block goes in whole: at 48000 Hz and 2 s, 96000 queued
        // frames still admit 4800 more, and the next call waits.
        room_.wait(lock, [&] { return epoch_ != epoch || appended_ - played_ <= limit; });
        if (epoch_ != epoch) return false;
        queue_.insert(queue_.end(), interleaved, interleaved + size_t(frames) * channels);
        appended_ += frames;
        ask = !open_ && !asked_;
        asked_ = asked_ || ask;
    }
    if (ask && wantsOpen_) wantsOpen_();
    return true;
}

bool DirectOutput::mark(int64_t position, Mark mark, uint64_t epoch) {
    std::lock_guard lock(mu_);
    if (epoch_ != epoch) return false;
    marks_.emplace_back(position, std::move(mark));
    return true;
}

void DirectOutput::clear() {
    {
        std::lock_guard lock(mu_);
        queue_.clear();
        marks_.clear();
        held_.clear();
        // Positions run on rather than restart, so end() never goes back and the backlog is zero.
        played_ = appended_;
        ++epoch_;
    }
    room_.notify_all();
}

void DirectOutput::renderOutput(float* out, uint32_t frames, const OutputTiming& timing) {
    const uint32_t channels = format_.channels;
    {
        std::lock_guard lock(mu_);
        const int64_t first = played_;
        const size_t take = std::min<size_t>(queue_.size() / channels, frames);
        std::copy_n(queue_.begin(), take * channels, out);
        std::fill(out + take * channels, out + size_t(frames) * channels, 0.0f);
        queue_.erase(queue_.begin(), queue_.begin() + long(take * channels));
        // Silence moves rendered_ but not played_: with 300 frames queued and 512 asked for, they
        // grow by 512 and 300.
        played_ += int64_t(take);
        // A mark is due once its frame has been played; one after the last frame (the end)
        // once nothing is left to play.
        // A new stream's first blocks have no timing from the server yet: their marks wait
        // for the measured one rather than take a guess.
        if (timing.measured) {
            // Usually negative: frame 480 with rendered_ at 960 and 48000 Hz was heard 10 ms
            // before this block.
            for (auto& [frame, fn] : held_)
                due_.emplace_back(timing.presentationTime + double(frame - rendered_) / format_.sampleRate, std::move(fn));
            held_.clear();
        }
        while (!marks_.empty() &&
               (marks_.front().first < played_ || (marks_.front().first == played_ && queue_.empty()))) {
            const int64_t offset = std::max<int64_t>(0, marks_.front().first - first);
            if (timing.measured)
                due_.emplace_back(timing.presentationTime + double(offset) / format_.sampleRate, std::move(marks_.front().second));
            else
                held_.emplace_back(rendered_ + offset, std::move(marks_.front().second));
            marks_.pop_front();
        }
        rendered_ += frames;
    }
    room_.notify_all();
    // Called without the lock, so a mark may call back into this object.
    for (auto& [at, fn] : due_) fn(at);
    due_.clear();
}

void DirectOutput::deviceFailed(const AudioError&) {
    if (failed_) failed_();
}

}  // namespace wenmar::platform::linux_

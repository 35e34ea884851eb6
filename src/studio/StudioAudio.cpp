#include "studio/StudioAudio.h"

#include <algorithm>
#include <cstring>

namespace wenmar::studio {
namespace {
constexpr size_t kMaxSources = 4;
}

StudioAudio::StudioAudio(std::filesystem::path url, double start, platform::AudioFileWriterFactory& files,
                         const base::Loop& clock)
    : url_(std::move(url)), start_(start), files_(files), clock_(clock) {}

StudioAudio::~StudioAudio() { finish(); }

StudioAudio::Lane* StudioAudio::laneFor(const void* source) {
    for (auto& l : lanes_)
        if (l.source == source) return &l;
    if (lanes_.size() >= kMaxSources) return nullptr;
    // The first source follows the slack from the timeline's start; one that joins later
    // is laid at its own time, next to what the others put there.
    lanes_.push_back({source, written_, !lanes_.empty()});
    return &lanes_.back();
}

void StudioAudio::write(const platform::PcmBuffer& buffer, const platform::AudioTime& when, const void* source) {
    std::lock_guard guard(lock_);
    if (closed_) return;
    const auto& f = buffer.format();
    uint32_t n = buffer.frameLength();
    if (n == 0 || !f.isFloat() || !f.isValid()) return;
    if (!file_) {
        std::string error;
        auto file = files_.create(url_, {f.sampleRate, f.channels, 160000}, error);
        if (!file) return;  // the next buffer tries again
        file_ = std::move(file);
        format_ = f;
        block_ = platform::PcmBuffer::make(
            platform::AudioFormat{f.sampleRate, f.channels, platform::SampleType::Float32, true}, kSilenceBlock);
    }
    if (f.sampleRate != format_->sampleRate || f.channels != format_->channels) return;
    Lane* lane = laneFor(source);
    if (!lane) return;

    const double rate = format_->sampleRate;
    const uint32_t ch = format_->channels;
    double t = when.hostTimeValid ? when.hostTime : clock_.now();
    auto target = static_cast<int64_t>(rate * std::max(t - start_, 0.0));
    auto slack = static_cast<int64_t>(rate * kSlack);
    // Late by more than the slack: the gap stays silent; else straight after, never earlier.
    int64_t pos = lane->joined || lane->end + slack < target ? target : lane->end;
    lane->joined = false;
    pos = std::max(pos, written_);

    auto window = static_cast<int64_t>(rate * kMixWindow);
    auto pending = static_cast<int64_t>(mix_.size() / ch);
    if (pos - written_ > pending + window) {
        // Far ahead of everything: the rest is written and the gap filled in blocks, so a long
        // gap needs no buffer of its size.
        flushTo(written_ + pending);
        writeSilence(pos - written_);
        pos = written_;  // where the silence stopped, also when it failed
    }
    size_t need = size_t(pos - written_ + n) * ch;
    if (mix_.size() < need) mix_.resize(need, 0.0f);
    float* at = mix_.data() + size_t(pos - written_) * ch;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < ch; ++c) at[size_t(i) * ch + c] += buffer.sample(i, c);
    lane->end = pos + n;
    realFrom_ = std::min(realFrom_, pos);

    // Written out: what every source still delivering has passed, less a little held back
    // so that a source that starts later can still be mixed in at its own time.
    int64_t newest = 0;
    for (const auto& l : lanes_) newest = std::max(newest, l.end);
    int64_t until = newest;
    for (const auto& l : lanes_)
        if (l.end >= newest - window) until = std::min(until, l.end);
    flushTo(until - static_cast<int64_t>(rate * kHold));
}

void StudioAudio::flushTo(int64_t until) {
    const uint32_t ch = format_->channels;
    int64_t count = std::min<int64_t>(until - written_, int64_t(mix_.size() / ch));
    size_t done = 0;  // frames taken off the front of the mix
    while (count > 0) {
        auto n = static_cast<uint32_t>(std::min<int64_t>(count, kSilenceBlock));
        int64_t from = written_;
        if (writeBlock(mix_.data() + done * ch, n)) {
            written_ += n;
            if (realFrom_ < from + n) hasSound_ = true;
        } else {
            // A failed write changes nothing: the sources' places move back with it.
            for (auto& l : lanes_) l.end = std::max(written_, l.end - n);
            if (realFrom_ != INT64_MAX) realFrom_ = std::max(written_, realFrom_ - n);
        }
        done += n;
        count -= n;
    }
    if (done) mix_.erase(mix_.begin(), mix_.begin() + std::ptrdiff_t(done * ch));
    if (mix_.empty() && realFrom_ < written_) realFrom_ = INT64_MAX;
}

bool StudioAudio::writeBlock(const float* samples, uint32_t frames) {
    if (!block_) return false;
    std::memcpy(block_->floatChannel(0), samples, size_t(frames) * format_->channels * sizeof(float));
    block_->setFrameLength(frames);
    return file_->write(*block_);
}

void StudioAudio::writeSilence(int64_t frames) {
    if (!block_) return;
    std::memset(block_->floatChannel(0), 0, size_t(kSilenceBlock) * format_->channels * sizeof(float));
    while (frames > 0) {
        auto n = static_cast<uint32_t>(std::min<int64_t>(frames, kSilenceBlock));
        block_->setFrameLength(n);
        if (!file_->write(*block_)) return;  // the silence stops here
        written_ += n;
        frames -= n;
    }
}

void StudioAudio::finish() {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    if (!file_) return;
    flushTo(INT64_MAX);
    if (endTime_ >= 0) {
        auto end = static_cast<int64_t>(format_->sampleRate * std::max(endTime_ - start_, 0.0));
        if (end > written_) writeSilence(end - written_);
    }
    file_->finish();
    file_.reset();
}

void StudioAudio::endAt(double time) {
    std::lock_guard guard(lock_);
    endTime_ = time;
}

bool StudioAudio::hasSound() const {
    std::lock_guard guard(lock_);
    return hasSound_;
}

int64_t StudioAudio::written() const {
    std::lock_guard guard(lock_);
    return written_;
}

}  // namespace wenmar::studio

/*
 * Brings audio from one format to another in three passes: channel mapping at the source rate,
 * resampling per channel, then sample type and layout. process splits its input into float
 * channels and hands them to processPlanar, which does the passes and appends to the output. The
 * resamplers keep input history between calls and hold back the last samples until their
 * look-ahead arrives, so blocks must come in stream order, with reset at a break. convert is the
 * one-shot form: it runs a fresh converter, flushes the held samples and trims the length.
 */
#include "platform/audio/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wenmar::platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kZeroCrossings = 16;   // half the kernel, in periods of the lower rate
constexpr int kTableSize = 4096;     // kernel samples over one half

// Clamps first, because a value past full scale would not fit the 16-bit type. Reading divides by
// 32768 while writing multiplies by 32767, so -32768 becomes -1.0 and comes back as -32767.
int16_t toInt16(float v) { return static_cast<int16_t>(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)); }

}  // namespace

// A windowed-sinc resampler for one channel that keeps its input history between calls,
// so that a stream cut into buffers comes out as if converted in one piece.
class AudioConverter::Resampler {
public:
    Resampler(double from, double to) : step_(from / to) {
        // The cutoff is relative to the input's Nyquist limit and sits a little under the lower of
        // the two rates' limits. From 48000 to 16000 it is 0.3233, so the half width is 16 /
        // 0.3233, about 49.5 input samples, and step_ is 3.
        const double cutoff = std::min(1.0, to / from) * 0.97;
        halfWidth_ = kZeroCrossings / cutoff;
        // process reads entry i + 1 for every i below kTableSize, so the table must reach past its
        // last interval; the entries from u = 1 on are zero.
        table_.resize(kTableSize + 2);
        for (int i = 0; i <= kTableSize + 1; ++i) {
            double u = double(i) / kTableSize;  // 0 … 1 of the half width
            double t = u * halfWidth_;
            double x = cutoff * t;
            double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            double w = u >= 1 ? 0.0 : 0.42 + 0.5 * std::cos(kPi * u) + 0.08 * std::cos(2 * kPi * u);
            table_[i] = float(cutoff * sinc * w);
        }
        reset();
    }

    void reset() {
        // Zeros stand in for the samples before the stream, so the first output is centred on the
        // first real sample. With a half width of 49.5 that is 51 zeros, and output starts once 50
        // samples have arrived.
        history_.assign(size_t(std::ceil(halfWidth_)) + 1, 0.0f);
        pos_ = double(history_.size());  // the first sample to come
    }

    size_t maxOutput(size_t input) const { return size_t(std::ceil(double(input) / step_)) + 2; }

    void reserve(size_t input) { history_.reserve(input + size_t(2 * halfWidth_) + 8); }

    // Appends the input and writes every output sample it now allows; returns their count.
    size_t process(const float* in, size_t n, float* out) {
        history_.insert(history_.end(), in, in + n);
        const double hw = halfWidth_;
        const double tableStep = kTableSize / hw;
        size_t made = 0;
        const long last = long(history_.size()) - 1;
        while (true) {
            long hi = long(std::floor(pos_ + hw));
            // An output needs input up to half a kernel ahead of it; when that has not arrived,
            // pos_ stays put and the next call resumes at the same place.
            if (hi > last) break;
            long lo = long(std::ceil(pos_ - hw));
            if (lo < 0) lo = 0;
            double acc = 0;
            for (long k = lo; k <= hi; ++k) {
                double d = std::fabs(pos_ - double(k)) * tableStep;
                int i = int(d);
                if (i >= kTableSize) continue;
                float f = float(d - i);
                acc += double(history_[size_t(k)]) * (table_[i] + (table_[i + 1] - table_[i]) * f);
            }
            out[made++] = float(acc);
            pos_ += step_;
        }
        // Keep what the next outputs still reach back to.
        long keepFrom = long(std::ceil(pos_ - hw)) - 1;
        // pos_ is an index into history_, so it moves back by exactly what is erased. With a large
        // step it can lie past the end, hence the limit to the history's size.
        if (keepFrom > 0) {
            size_t drop = std::min(size_t(keepFrom), history_.size());
            history_.erase(history_.begin(), history_.begin() + long(drop));
            pos_ -= double(drop);
        }
        return made;
    }

    // The samples still held back for their look-ahead, pushed out with zeros.
    size_t flush(float* out) {
        std::vector<float> zeros(size_t(std::ceil(halfWidth_)) + 1, 0.0f);
        return process(zeros.data(), zeros.size(), out);
    }

    size_t flushCount() const { return maxOutput(size_t(std::ceil(halfWidth_)) + 1); }

private:
    double step_;
    double halfWidth_ = kZeroCrossings;
    std::vector<float> table_;
    std::vector<float> history_;
    double pos_ = 0;
};

AudioConverter::AudioConverter(const AudioFormat& from, const AudioFormat& to) : from_(from), to_(to) {
    if (!isValid()) return;
    planar_.resize(from_.channels);
    mapped_.resize(to_.channels);
    rated_.resize(to_.channels);
    if (from_.sampleRate != to_.sampleRate)
        for (uint32_t c = 0; c < to_.channels; ++c)
            resamplers_.push_back(std::make_unique<Resampler>(from_.sampleRate, to_.sampleRate));
}

// Defined here, where Resampler is a complete type, as unique_ptr needs to delete it.
AudioConverter::~AudioConverter() = default;

uint32_t AudioConverter::maxOutputFrames(uint32_t inputFrames) const {
    if (resamplers_.empty()) return inputFrames;
    // Every channel's resampler has the same step, so the first speaks for all. 480 frames from
    // 48000 to 16000 give at most 160 + 2 = 162.
    return uint32_t(resamplers_.front()->maxOutput(inputFrames));
}

void AudioConverter::reserve(uint32_t inputFrames) {
    for (auto& v : planar_) v.reserve(inputFrames);
    for (auto& v : mapped_) v.reserve(inputFrames);
    for (auto& v : rated_) v.reserve(maxOutputFrames(inputFrames));
    for (auto& r : resamplers_) r->reserve(inputFrames);
}

void AudioConverter::reset() {
    for (auto& r : resamplers_) r->reset();
}

bool AudioConverter::process(const PcmBuffer& input, PcmBuffer& output) {
    if (!isValid() || !(input.format() == from_)) return false;
    const uint32_t n = input.frameLength();
    const float* ptrs[64];
    if (from_.channels > 64) return false;
    if (from_.isFloat() && !from_.interleaved) {
        for (uint32_t c = 0; c < from_.channels; ++c) ptrs[c] = input.floatChannel(c);
        return processPlanar(ptrs, n, output);
    }
    for (uint32_t c = 0; c < from_.channels; ++c) {
        auto& v = planar_[c];
        v.resize(n);
        if (from_.isFloat()) {
            const float* src = input.floatChannel(0);
            for (uint32_t i = 0; i < n; ++i) v[i] = src[size_t(i) * from_.channels + c];
        } else if (from_.interleaved) {
            const int16_t* src = input.int16Channel(0);
            for (uint32_t i = 0; i < n; ++i) v[i] = float(src[size_t(i) * from_.channels + c]) / 32768.0f;
        } else {
            const int16_t* src = input.int16Channel(c);
            for (uint32_t i = 0; i < n; ++i) v[i] = float(src[i]) / 32768.0f;
        }
        ptrs[c] = v.data();
    }
    return processPlanar(ptrs, n, output);
}

bool AudioConverter::processPlanar(const float* const* input, uint32_t frames, PcmBuffer& output) {
    if (!isValid() || !(output.format() == to_)) return false;
    const uint32_t start = output.frameLength();
    // Room is checked against the upper bound before any resampler runs, since a refusal later
    // would have consumed input that the stream then lacks.
    if (size_t(start) + maxOutputFrames(frames) > output.frameCapacity()) return false;
    const uint32_t ins = from_.channels, outs = to_.channels;

    // Channels first, at the source rate.
    const float* chan[64];
    if (outs > 64) return false;
    for (uint32_t c = 0; c < outs; ++c) {
        // Pointers are passed on where no arithmetic is needed. Two channels to four keeps the
        // first two and leaves the others silent; three to two drops the third.
        if (ins == outs) {
            chan[c] = input[c];
        } else if (ins == 1) {
            chan[c] = input[0];
        } else if (outs == 1) {
            auto& v = mapped_[0];
            v.resize(frames);
            for (uint32_t i = 0; i < frames; ++i) {
                float s = 0;
                for (uint32_t k = 0; k < ins; ++k) s += input[k][i];
                v[i] = s / float(ins);
            }
            chan[c] = v.data();
        } else if (c < ins) {
            chan[c] = input[c];
        } else {
            auto& v = mapped_[c];
            v.assign(frames, 0.0f);
            chan[c] = v.data();
        }
    }

    // Then the rate.
    uint32_t made = frames;
    if (!resamplers_.empty()) {
        for (uint32_t c = 0; c < outs; ++c) {
            auto& v = rated_[c];
            v.resize(resamplers_[c]->maxOutput(frames));
            // All resamplers take the same number of frames from the same state, so made is equal
            // for every channel.
            made = uint32_t(resamplers_[c]->process(chan[c], frames, v.data()));
            chan[c] = v.data();
        }
    }

    // Then the sample type and layout.
    for (uint32_t c = 0; c < outs; ++c) {
        const float* src = chan[c];
        if (to_.isFloat()) {
            if (to_.interleaved) {
                float* dst = output.floatChannel(0) + size_t(start) * outs + c;
                for (uint32_t i = 0; i < made; ++i) dst[size_t(i) * outs] = src[i];
            } else {
                std::memcpy(output.floatChannel(c) + start, src, size_t(made) * sizeof(float));
            }
        } else {
            if (to_.interleaved) {
                int16_t* dst = output.int16Channel(0) + size_t(start) * outs + c;
                for (uint32_t i = 0; i < made; ++i) dst[size_t(i) * outs] = toInt16(src[i]);
            } else {
                int16_t* dst = output.int16Channel(c) + start;
                for (uint32_t i = 0; i < made; ++i) dst[i] = toInt16(src[i]);
            }
        }
    }
    output.setFrameLength(start + made);
    return true;
}

std::shared_ptr<PcmBuffer> AudioConverter::convert(const PcmBuffer& input, const AudioFormat& to) {
    if (!input.format().isValid() || !to.isValid()) return nullptr;
    AudioConverter conv(input.format(), to);
    uint32_t room = conv.maxOutputFrames(input.frameLength());
    if (!conv.resamplers_.empty()) room += uint32_t(conv.resamplers_.front()->flushCount());
    auto out = PcmBuffer::make(to, std::max<uint32_t>(room, 1));
    if (!out || !conv.process(input, *out)) return nullptr;
    if (!conv.resamplers_.empty()) {
        // Push out the look-ahead, then cut to the length the rate gives.
        std::vector<float> tail(conv.resamplers_.front()->flushCount());
        std::vector<std::vector<float>> tails(to.channels);
        size_t made = 0;
        for (uint32_t c = 0; c < to.channels; ++c) {
            tails[c].resize(tail.size());
            made = conv.resamplers_[c]->flush(tails[c].data());
        }
        const uint32_t start = out->frameLength();
        // The length the rate gives, rounded: 441 frames from 44100 to 48000 make 480. The normal
        // pass stops short of that by the look-ahead, the flushed tail supplies up to want - start
        // more, and the rest of the tail is dropped.
        const uint32_t want = uint32_t(std::lround(double(input.frameLength()) * to.sampleRate / input.format().sampleRate));
        uint32_t take = uint32_t(std::min<size_t>(made, want > start ? want - start : 0));
        for (uint32_t c = 0; c < to.channels; ++c)
            for (uint32_t i = 0; i < take; ++i) out->setSample(start + i, c, tails[c][i]);
        out->setFrameLength(std::min(start + take, want));
    }
    return out;
}

}  // namespace wenmar::platform

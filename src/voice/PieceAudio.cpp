// The samples of one synthesised piece: silence trimmed around it, then converted to
// the output rate.
#include "voice/VoiceBridge.h"

#include <algorithm>
#include <cmath>

namespace wenmar::voice {

// Finds the first and last window of sound and keeps them with up to head seconds before and tail
// seconds after. Input too short to judge, or without a sound, comes back whole with pad 0.
VoiceBridge::Trimmed VoiceBridge::trimSilence(const std::vector<float>& samples, double rate, double head, double tail) {
    const size_t n = samples.size();
    // About 10 ms, 240 samples at 24000 Hz; at least one, since the window count divides by it.
    const size_t w = std::max<size_t>(1, size_t(std::max(0.0, rate * 0.01)));
    if (n <= 4 * w) return {samples, 0};
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::fabs(s));
    if (!(peak > 0)) return {samples, 0};
    // Relative to the peak, so a quiet voice is trimmed like a loud one: a peak of 0.5 makes
    // samples above 0.005 loud.
    const float threshold = peak * 0.01f;
    auto loud = [&](size_t window) {
        const size_t end = std::min(n, (window + 1) * w);
        for (size_t i = window * w; i < end; ++i)
            if (std::fabs(samples[i]) > threshold) return true;
        return false;
    };
    const size_t windows = (n + w - 1) / w;
    size_t first = 0;
    while (first < windows && !loud(first)) ++first;
    if (first == windows) return {samples, 0};
    size_t last = windows - 1;
    while (last > first && !loud(last)) --last;

    const int64_t soundEnd = int64_t(std::min(w * (last + 1), n));
    const int64_t s = int64_t(w * first) - int64_t(rate * head);
    const int64_t e = soundEnd + int64_t(rate * tail);
    const int64_t from = std::max<int64_t>(s, 0);
    const int64_t to = std::min<int64_t>(e, int64_t(n));
    Trimmed out;
    out.samples.assign(samples.begin() + from, samples.begin() + to);
    // Seconds really kept after the last loud window: with a tail of 0.2 and only 0.05 left in the
    // input, pad is 0.05.
    out.pad = double(to - soundEnd) / rate;
    return out;
}

namespace {

bool resamples(size_t n, double from, double to) { return from > 0 && to > 0 && from != to && n >= 2; }

}  // namespace

size_t VoiceBridge::resampledLength(size_t n, double from, double to) {
    if (!resamples(n, from, to)) return n;
    const double m = std::floor(to / from * double(n));
    return m >= 1 ? size_t(m) : 0;
}

// Each output sample depends on its own index alone, so ranges filled one by one give the same
// samples as resample. From 24000 to 48000, j = 3 reads x = 1.5, halfway between samples 1 and 2.
void VoiceBridge::resampleRange(const std::vector<float>& samples, double from, double to, size_t first, size_t count,
                                float* out) {
    const size_t n = samples.size();
    if (!resamples(n, from, to)) {
        std::copy(samples.begin() + ptrdiff_t(first), samples.begin() + ptrdiff_t(first + count), out);
        return;
    }
    const double ratio = to / from;
    for (size_t j = first; j < first + count; ++j) {
        const double x = double(j) / ratio;
        const size_t i0 = std::min(n - 1, size_t(x));
        const size_t i1 = std::min(n - 1, i0 + 1);
        *out++ = float(samples[i0] + (samples[i1] - samples[i0]) * (x - double(i0)));
    }
}

std::vector<float> VoiceBridge::resample(const std::vector<float>& samples, double from, double to) {
    std::vector<float> out(resampledLength(samples.size(), from, to));
    resampleRange(samples, from, to, 0, out.size(), out.data());
    return out;
}

float VoiceBridge::limitedSpeed(float speed) {
    // clamp would hand NaN back, as its comparisons with NaN are false.
    if (std::isnan(speed)) return 2.0f;
    return std::clamp(speed, 0.5f, 2.0f);
}

}  // namespace wenmar::voice

/*
 * Computes the FFT in place from bit-reversal and twiddle tables built once in the constructor.
 * run() first puts the input into bit-reversed order, then merges blocks of 2, 4, 8 points and so
 * on up to n_. Both directions share that path; the inverse conjugates the twiddles and scales at
 * the end.
 */
#include "platform/audio/Fft.h"

#include <cmath>
#include <utility>

namespace wenmar::platform {

Fft::Fft(uint32_t size) : n_(2) {
    while (n_ < size && n_ < (1u << 30)) n_ <<= 1;
    uint32_t bits = 0;
    while ((1u << bits) < n_) ++bits;
    reversed_.resize(n_);
    for (uint32_t i = 0; i < n_; ++i) {
        // Mirrors the low bits of i: with n_ = 8, index 1 (001) maps to 4 (100).
        uint32_t r = 0;
        for (uint32_t b = 0; b < bits; ++b)
            if (i & (1u << b)) r |= 1u << (bits - 1 - b);
        reversed_[i] = r;
    }
    twiddle_.resize(n_ / 2);
    for (uint32_t k = 0; k < n_ / 2; ++k) {
        const double a = -2.0 * M_PI * double(k) / double(n_);
        twiddle_[k] = {float(std::cos(a)), float(std::sin(a))};
    }
}

void Fft::run(std::complex<float>* x, bool inverse) const {
    // Reversal undoes itself, so swapping only from the smaller index keeps a pair from being
    // swapped back.
    for (uint32_t i = 0; i < n_; ++i)
        if (i < reversed_[i]) std::swap(x[i], x[reversed_[i]]);
    for (uint32_t len = 2; len <= n_; len <<= 1) {
        const uint32_t half = len / 2, step = n_ / len;
        for (uint32_t start = 0; start < n_; start += len)
            for (uint32_t k = 0; k < half; ++k) {
                const std::complex<float> w = twiddle_[k * step], b = x[start + k + half];
                const float wi = inverse ? -w.imag() : w.imag();
                // Written out: the library's complex product checks for infinities on every call.
                const std::complex<float> t(w.real() * b.real() - wi * b.imag(), w.real() * b.imag() + wi * b.real());
                x[start + k + half] = x[start + k] - t;
                x[start + k] += t;
            }
    }
    if (inverse) {
        const float s = 1.0f / float(n_);
        for (uint32_t i = 0; i < n_; ++i) x[i] *= s;
    }
}

}  // namespace wenmar::platform

#pragma once
#include <complex>
#include <cstdint>
#include <vector>

namespace wenmar::platform {

// An in-place radix-2 complex FFT of one power-of-two size, its tables made once. Small
// and allocation-free per call, for the audio thread.
class Fft {
public:
    explicit Fft(uint32_t size);  // rounded up to a power of two, at least 2

    uint32_t size() const { return n_; }
    // X[k] = sum x[j] e^(-2 pi i jk/n).
    void forward(std::complex<float>* data) const { run(data, false); }
    // The inverse, scaled by 1/n: inverse(forward(x)) is x.
    void inverse(std::complex<float>* data) const { run(data, true); }

private:
    void run(std::complex<float>* data, bool inverse) const;

    uint32_t n_;
    std::vector<uint32_t> reversed_;
    std::vector<std::complex<float>> twiddle_;  // e^(-2 pi i k/n), k < n/2
};

}  // namespace wenmar::platform

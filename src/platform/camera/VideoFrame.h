#pragma once
#include <cstddef>
#include <cstdint>

namespace wenmar::platform {

enum class PixelFormat { BGRA, Other };

// One camera picture, valid only during the call that hands it over.
struct VideoFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;     // bytes at data
    int width = 0;            // pixels
    int height = 0;
    int bytesPerRow = 0;
    PixelFormat format = PixelFormat::BGRA;
    double time = 0;          // media time (the clock of Loop::now) when it arrived

    // A BGRA picture whose rows all lie inside the bytes given.
    bool isUsableBGRA() const {
        return data && format == PixelFormat::BGRA && width > 0 && height > 0 &&
               bytesPerRow >= width * 4 &&
               size >= static_cast<std::size_t>(bytesPerRow) * static_cast<std::size_t>(height - 1) +
                           static_cast<std::size_t>(width) * 4;
    }
};

}  // namespace wenmar::platform

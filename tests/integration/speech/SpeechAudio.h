#pragma once
// Spoken sentences for the listening tests: made by flite or espeak-ng into WAV files
// and read back as float samples.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::speechtest {

struct Wave {
    double rate = 0;
    uint32_t channels = 0;
    std::vector<float> samples;  // interleaved
    double seconds() const { return channels && rate > 0 ? double(samples.size()) / channels / rate : 0; }
};

// 16-bit PCM WAV only (what both synthesizers write).
inline std::optional<Wave> readWave(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    auto u16 = [&](size_t at) { return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    if (bytes.size() < 12 || std::string(bytes.data(), 4) != "RIFF" || std::string(bytes.data() + 8, 4) != "WAVE")
        return std::nullopt;
    Wave w;
    uint16_t bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id(bytes.data() + at, 4);
        uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            w.channels = u16(body + 2);
            w.rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (id == "data") {
            if (bits != 16) return std::nullopt;
            // Some writers leave the size of a streamed file unset.
            if (size == 0 || size == 0xFFFFFFFFu || body + size > bytes.size()) size = uint32_t(bytes.size() - body);
            for (size_t i = body; i + 1 < body + size; i += 2) w.samples.push_back(int16_t(u16(i)) / 32768.0f);
            return w;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// The sentence spoken into a WAV file by flite (its "rms" voice, which pocketsphinx
// hears far better than espeak-ng's) or, failing that, espeak-ng. `voice` picks another
// flite voice.
inline std::optional<Wave> speak(const std::string& sentence, const std::filesystem::path& wav,
                                 const std::string& voice = "rms") {
    const std::string quoted = "'" + sentence + "'";  // test sentences hold no quote
    const std::string out = "'" + wav.string() + "'";
    if (std::system(("flite -voice " + voice + " -t " + quoted + " -o " + out + " >/dev/null 2>&1").c_str()) != 0 &&
        std::system(("espeak-ng -v en-us -s 150 -w " + out + " " + quoted + " >/dev/null 2>&1").c_str()) != 0)
        return std::nullopt;
    return readWave(wav);
}

// Lower-case words of ASCII text.
inline std::vector<std::string> asciiWords(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : s) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            w += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (!w.empty()) {
            out.push_back(w);
            w.clear();
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

// How many of the expected words were heard (in any order).
inline size_t wordsHeard(const std::string& heard, const std::string& expected) {
    auto h = asciiWords(heard);
    size_t n = 0;
    for (const auto& w : asciiWords(expected)) {
        auto it = std::find(h.begin(), h.end(), w);
        if (it != h.end()) {
            ++n;
            h.erase(it);
        }
    }
    return n;
}

}  // namespace wenmar::speechtest

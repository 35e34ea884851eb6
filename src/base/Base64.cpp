/*
 * Converts between bytes and padded base64 text, three bytes to four letters. The decoder's table
 * is built at compile time from the encoder's alphabet, so the two directions cannot drift apart.
 */
#include "base/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace wenmar::base {
namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeValues() {
    std::array<int8_t, 256> v{};
    // -1 marks what is no letter; '=' is among these, so padding needs its own test in the
    // decoder.
    for (auto& x : v) x = -1;
    for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kLetters[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr auto kValues = makeValues();

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int8_t v;
            // '=' counts as zero bits only in the counted end positions. "TQ=A" does not end in
            // '=', so pad is 0 and its '=' is refused by the table.
            if (c == '=' && last && k >= 4 - pad) v = 0;
            else if ((v = kValues[static_cast<uint8_t>(c)]) < 0) return std::nullopt;
            group = (group << 6) | static_cast<uint32_t>(v);
        }
        // "TWE=" gives the group 0x4D6100: the bytes 0x4D and 0x61 are kept, "Ma", and the third
        // is padding.
        out.push_back(static_cast<char>(group >> 16));
        if (!(last && pad == 2)) out.push_back(static_cast<char>((group >> 8) & 0xFF));
        if (!(last && pad >= 1)) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 letters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        // Absent bytes count as zero: "M" becomes 0x4D0000, whose first two letters are "TQ",
        // followed by "==".
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        out.push_back(kLetters[(group >> 18) & 63]);
        out.push_back(kLetters[(group >> 12) & 63]);
        out.push_back(n > 1 ? kLetters[(group >> 6) & 63] : '=');
        out.push_back(n > 2 ? kLetters[group & 63] : '=');
    }
    return out;
}

}  // namespace wenmar::base

#pragma once
#include "voice/VoiceBridge.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace wenmar::voice {

// The sentence pieces of a text (VoiceBridge::split), made a block of the text at a
// time: the first pieces of a long text are ready after a few thousand characters,
// and the pieces are the same for any block size.
class SentenceStream {
public:
    // A piece's place in the text, in UTF-16 units.
    struct Range {
        int32_t start = 0;
        int32_t length = 0;
    };

    explicit SentenceStream(std::string_view text, int32_t block = 4096);
    // The next piece, or nothing after the last.
    std::optional<VoiceBridge::Sentence> next();

private:
    void fill();

    icu::UnicodeString u_;
    int32_t from_ = 0;  // where the text not yet split begins
    int32_t block_;
    bool first_ = true;  // no piece made yet: the first may be cut at a comma
    std::deque<Range> ready_;
};

}  // namespace wenmar::voice

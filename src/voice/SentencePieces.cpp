// Sentence pieces of a text for local voices: grapheme clusters and Unicode letter and
// number properties from ICU, positions in UTF-16 units. One pass, linear in the text.
#include "voice/CharacterBounds.h"
#include "voice/VoiceBridge.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace wenmar::voice {
namespace {

struct Range {
    int32_t start = 0;
    int32_t length = 0;
};

class Characters {
public:
    explicit Characters(const icu::UnicodeString& u) : u_(u), bounds_(characterBounds(u)) {}
    size_t count() const { return bounds_.size() - 1; }
    int32_t from(size_t g) const { return bounds_[g]; }
    int32_t to(size_t g) const { return bounds_[g + 1]; }
    // The character is exactly this one UTF-16 unit.
    bool is(size_t g, char16_t c) const { return to(g) - from(g) == 1 && u_[from(g)] == c; }
    bool isTerminator(size_t g) const {
        if (to(g) - from(g) != 1) return false;
        switch (u_[from(g)]) {
        case u'。': case u'！': case u'？': case u'!': case u'?': case u'；': case u';': case u'…': case u'\n':
            return true;
        case u'.':  // only at the end or before exactly one space
            return g + 1 == count() || is(g + 1, u' ');
        default:
            return false;
        }
    }
    // The character that begins at or holds a position.
    size_t indexOf(int32_t at) const {
        auto it = std::upper_bound(bounds_.begin(), bounds_.end(), at);
        return it == bounds_.begin() ? 0 : size_t(it - bounds_.begin() - 1);
    }
    // The last character boundary at or before a position.
    int32_t boundaryAtOrBefore(int32_t at) const {
        auto it = std::upper_bound(bounds_.begin(), bounds_.end(), at);
        return it == bounds_.begin() ? 0 : *(it - 1);
    }
    bool isLetterOrNumber(size_t g) const {
        for (int32_t i = from(g); i < to(g); i = u_.moveIndex32(i, 1))
            if (U_GET_GC_MASK(u_.char32At(i)) & (U_GC_L_MASK | U_GC_N_MASK)) return true;
        return false;
    }

private:
    const icu::UnicodeString& u_;
    std::vector<int32_t> bounds_;
};

constexpr int kCutMinimum = 12;  // letters or numbers a first piece needs to be cut
constexpr int kCutSide = 3;      // letters or numbers on either side of the cut

// The first piece cut once at "，", "、" or ", ", or nothing.
std::optional<int32_t> firstCut(const Characters& chars, const Range& piece) {
    size_t g = 0;
    while (g < chars.count() && chars.from(g) < piece.start) ++g;
    const size_t begin = g;
    int total = 0;
    for (; g < chars.count() && chars.from(g) < piece.start + piece.length; ++g) total += chars.isLetterOrNumber(g) ? 1 : 0;
    const size_t end = g;
    if (total < kCutMinimum) return std::nullopt;
    int upTo = 0;
    for (g = begin; g < end; ++g) {
        upTo += chars.isLetterOrNumber(g) ? 1 : 0;
        const bool mark = chars.is(g, u'，') || chars.is(g, u'、') || (chars.is(g, u',') && g + 1 < end && chars.is(g + 1, u' '));
        if (mark && upTo >= kCutSide && total - upTo >= kCutSide) return chars.to(g);
    }
    return std::nullopt;
}

// A piece longer than this (UTF-16 units) is cut: the voices read that much well in one
// go, and a text with no sentence end would otherwise be one synthesis of any length.
constexpr int32_t kLongPiece = 100;

// Cuts long pieces at word boundaries, or at a character boundary where a word runs on.
std::vector<Range> cutLong(const std::vector<Range>& pieces, const icu::UnicodeString& u, const Characters& chars) {
    std::unique_ptr<icu::BreakIterator> words;
    icu::UnicodeString window;  // what the iterator reads; outlives its use
    std::vector<Range> out;
    out.reserve(pieces.size());
    for (const Range& p : pieces) {
        Range rest = p;
        // No cut after the last letter or number: what follows stays glued to it.
        int32_t lastLetter = rest.start;
        if (rest.length > kLongPiece)
            for (size_t g = chars.indexOf(rest.start); g < chars.count() && chars.from(g) < rest.start + rest.length; ++g)
                if (chars.isLetterOrNumber(g)) lastLetter = chars.from(g);
        while (rest.length > kLongPiece && rest.start + kLongPiece <= lastLetter) {
            if (!words) {
                UErrorCode status = U_ZERO_ERROR;
                words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
                if (U_FAILURE(status) || !words) return pieces;
            }
            // Words are looked for in a window of the piece, so that cutting stays linear
            // in the text (a dictionary language would otherwise be segmented again each time).
            const int32_t limit = rest.start + kLongPiece;
            window = u.tempSubString(rest.start, std::min(rest.length, kLongPiece + kLongPiece / 2));
            words->setText(window);
            int32_t cut = words->preceding(kLongPiece + 1);
            cut = cut == icu::BreakIterator::DONE ? cut : rest.start + cut;
            if (cut == icu::BreakIterator::DONE || cut <= rest.start + kLongPiece / 2) cut = chars.boundaryAtOrBefore(limit);
            if (cut <= rest.start) break;
            out.push_back({rest.start, cut - rest.start});
            rest = {cut, rest.start + rest.length - cut};
        }
        out.push_back(rest);
    }
    return out;
}

}  // namespace

std::vector<VoiceBridge::Sentence> VoiceBridge::split(std::string_view text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    const Characters chars(u);
    std::vector<Range> pieces;
    int32_t start = 0;
    bool open = false;    // the current piece holds a character
    bool letters = false; // ... and a letter or number among them
    bool closing = false;
    auto close = [&](int32_t at) {
        if (letters) pieces.push_back({start, at - start});
        else if (!pieces.empty()) pieces.back().length += at - start;  // glued to the piece before
        start = at;
        open = letters = false;
    };
    auto append = [&](size_t g) {
        open = true;
        letters = letters || chars.isLetterOrNumber(g);
    };
    for (size_t g = 0; g < chars.count(); ++g) {
        if (chars.isTerminator(g)) {
            append(g);
            closing = true;
        } else if (closing && chars.is(g, u' ')) {
            append(g);
        } else if (closing) {
            close(chars.from(g));
            append(g);
            closing = false;
        } else {
            append(g);
        }
    }
    if (open) close(u.length());

    if (!pieces.empty())
        if (auto cut = firstCut(chars, pieces.front())) {
            const Range first = pieces.front();
            pieces.front().length = *cut - first.start;
            pieces.insert(pieces.begin() + 1, Range{*cut, first.start + first.length - *cut});
        }

    pieces = cutLong(pieces, u, chars);

    std::vector<Sentence> out;
    out.reserve(pieces.size());
    for (const auto& p : pieces) {
        Sentence s;
        u.tempSubString(p.start, p.length).toUTF8String(s.text);
        s.index = p.start;
        s.length = p.length;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace wenmar::voice

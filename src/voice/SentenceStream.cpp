// Sentence pieces for local voices: grapheme clusters, Unicode letter and number
// properties and word boundaries from ICU, positions in UTF-16 units. Linear in the text.
#include "voice/SentenceStream.h"

#include "voice/CharacterBounds.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace wenmar::voice {
namespace {

using Range = SentenceStream::Range;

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
// Text a word boundary is looked for in: the piece's head, a little past the limit.
constexpr int32_t kWordWindow = kLongPiece + 16;

// The sentence pieces of a text, as the terminators close them; a piece without a
// letter or number is glued to the one before (or dropped when there is none).
std::vector<Range> sentences(const Characters& chars, int32_t length) {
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
    if (open) close(length);
    return pieces;
}

// Cuts a long piece at word boundaries (at a character boundary where a word runs on),
// never after its last letter or number: what follows stays glued to it. The parts go
// to `out` and the rest is returned; for a piece that may go on past `known`, only the
// parts whose word window lies within the text seen so far.
Range cutLong(Range rest, int32_t known, const icu::UnicodeString& u, const Characters& chars,
              std::unique_ptr<icu::BreakIterator>& words, icu::UnicodeString& window, std::deque<Range>& out) {
    if (rest.length <= kLongPiece) return rest;
    int32_t lastLetter = rest.start;
    for (size_t g = chars.indexOf(rest.start); g < chars.count() && chars.from(g) < rest.start + rest.length; ++g)
        if (chars.isLetterOrNumber(g)) lastLetter = chars.from(g);
    while (rest.length > kLongPiece && rest.start + kLongPiece <= lastLetter && rest.start + kWordWindow <= known) {
        if (!words) {
            UErrorCode status = U_ZERO_ERROR;
            words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) words.reset();
        }
        const int32_t limit = rest.start + kLongPiece;
        int32_t cut = icu::BreakIterator::DONE;
        if (words) {
            // A window of the piece, so that the cost stays linear (a dictionary language
            // would otherwise be segmented again for every cut).
            window = u.tempSubString(rest.start, std::min(rest.length, kWordWindow));
            words->setText(window);
            const int32_t b = words->preceding(kLongPiece + 1);
            if (b != icu::BreakIterator::DONE && b > kLongPiece / 2) cut = rest.start + b;
        }
        if (cut == icu::BreakIterator::DONE) cut = chars.boundaryAtOrBefore(limit);
        if (cut <= rest.start) break;
        out.push_back({rest.start, cut - rest.start});
        rest = {cut, rest.start + rest.length - cut};
    }
    return rest;
}

}  // namespace

SentenceStream::SentenceStream(std::string_view text, int32_t block)
    : u_(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())))),
      block_(std::max<int32_t>(block, 2 * kWordWindow)) {}

std::optional<VoiceBridge::Sentence> SentenceStream::next() {
    if (ready_.empty()) fill();
    if (ready_.empty()) return std::nullopt;
    const Range r = ready_.front();
    ready_.pop_front();
    VoiceBridge::Sentence s;
    u_.tempSubString(r.start, r.length).toUTF8String(s.text);
    s.index = r.start;
    s.length = r.length;
    return s;
}

// Splits the next block. Its last piece may go on past the block: it is left for the
// next block, but for the parts of it that can already be cut off.
void SentenceStream::fill() {
    while (ready_.empty() && from_ < u_.length()) {
        const int32_t end = u_.length() - from_ <= block_ ? u_.length() : from_ + block_;
        const bool whole = end == u_.length();
        const icu::UnicodeString part = u_.tempSubString(from_, end - from_);
        const Characters chars(part);
        auto pieces = sentences(chars, part.length());
        std::unique_ptr<icu::BreakIterator> words;
        icu::UnicodeString window;  // what the iterator reads
        std::deque<Range> made;
        int32_t resume = part.length();
        for (size_t i = 0; i < pieces.size(); ++i) {
            const bool open = !whole && i + 1 == pieces.size();
            const Range rest =
                cutLong(pieces[i], open ? part.length() : std::numeric_limits<int32_t>::max(), part, chars, words, window, made);
            if (open) resume = rest.start;
            else made.push_back(rest);
        }
        if (made.empty() && !whole) {
            block_ *= 2;  // one piece runs past the block: look further
            continue;
        }
        if (first_ && !made.empty()) {
            if (auto cut = firstCut(chars, made.front())) {
                const Range f = made.front();
                made.front().length = *cut - f.start;
                made.insert(made.begin() + 1, Range{*cut, f.start + f.length - *cut});
            }
        }
        for (auto& r : made) {
            r.start += from_;
            ready_.push_back(r);
        }
        first_ = first_ && made.empty();
        from_ = whole ? u_.length() : from_ + resume;
    }
}

}  // namespace wenmar::voice

// English number reading and the listener's text pieces: valid UTF-8 in, valid UTF-8
// out, and characters that add up to the text they were cut from.
#include "base/Utf8.h"
#include "voice/LocalVoice.h"
#include "voice/SpeechText.h"

#include <unicode/unistr.h>

#include <cstdlib>

using namespace wenmar;
namespace st = voice::speechtext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!base::isUtf8(text) || text.size() > 4096) return 0;
    if (!base::isUtf8(voice::LocalVoice::englishWords(text))) std::abort();
    std::string joined;
    int32_t units = 0;
    for (const auto& c : st::characters(text)) {
        joined += c;
        units += icu::UnicodeString::fromUTF8(c).length();
        (void)st::isLetterOrNumber(c);
    }
    if (joined != text || units != icu::UnicodeString::fromUTF8(text).length()) std::abort();
    for (const auto& s : {st::trimSpaces(text), st::trimSpacesAndNewlines(text), st::lowercased(text)})
        if (!base::isUtf8(s)) std::abort();
    (void)st::hasCJK(text);
    (void)st::hasCharacterPrefix(text, text.substr(0, size / 2));
    return 0;
}

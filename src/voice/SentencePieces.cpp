// Sentence pieces of a text for local voices (SentenceStream, all at once).
#include "voice/SentenceStream.h"
#include "voice/VoiceBridge.h"

namespace wenmar::voice {

std::vector<VoiceBridge::Sentence> VoiceBridge::split(std::string_view text) {
    std::vector<Sentence> out;
    SentenceStream stream(text);
    while (auto s = stream.next()) out.push_back(std::move(*s));
    return out;
}

}  // namespace wenmar::voice

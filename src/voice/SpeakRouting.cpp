// Speak routing: which language a text is spoken in, one voice or Chinese and a foreign
// voice run by run, which voice, or waiting for the voices still loading.
#include "voice/AudioHub.h"
#include "voice/LanguageRuns.h"
#include "voice/LocalVoice.h"
#include "voice/VoiceBridge.h"

#include <unicode/unistr.h>

namespace wenmar::voice {
namespace {

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Length in UTF-16 units, not bytes: a Chinese character of three UTF-8 bytes counts as 1.
int utf16Length(const std::string& text) { return icu::UnicodeString::fromUTF8(text).length(); }

}  // namespace

bool VoiceBridge::intlFits(const std::string& tag) const { return intl_ && languageListed(intl_->languages(), tag); }

// A message without id or text is dropped before stopAll, so it does not interrupt what is being
// spoken. A message without a language keeps the page language of the one before.
void VoiceBridge::speak(const base::Json& message) {
    const auto id = base::text(message, "id");
    const auto text = base::text(message, "text");
    if (!id || !text || text->empty()) return;
    stopAll();
    // Decided once per message; speakOne reads it when it picks the path for a system voice.
    viaHub_ = hub().echoCancel();
    if (auto lang = base::text(message, "lang"); lang && !lang->empty()) lang_ = *lang;
    const float rate = float(base::number(message, "rate").value_or(1.0));
    const double pitch = base::number(message, "pitch").value_or(1.0);
    const std::string emotion = base::text(message, "emotion").value_or("calm");
    std::string spoken = spokenLanguage(*text, lang_);

    // Mixed reading never happens on a Japanese, Korean, Taiwanese or Hong Kong page,
    // nor for a Japanese or Korean text.
    const bool single = starts(lang_, "ja") || starts(lang_, "ko") || lang_ == "zh-TW" || lang_ == "zh-HK" ||
                        starts(spoken, "ja") || starts(spoken, "ko");
    if (!single) {
        // A page in "fr-FR" reads its foreign runs in that language if intl_ lists it; a Chinese
        // page, or one whose language is not listed, falls back to "en-US".
        const std::string foreign = !starts(lang_, "zh") && intlFits(lang_) ? lang_ : "en-US";
        const bool english = starts(foreign, "en") && en_;
        // English goes to en_ when it is there and otherwise to intl_. The result stays null when
        // neither fits, and then the text is not split between voices.
        const std::shared_ptr<LocalVoice> foreignVoice = english ? en_ : intlFits(foreign) ? intl_ : nullptr;
        const auto runs = languageRuns(*text);
        if (runs.size() >= 2) {
            // Both voices are needed. If one is missing, the whole text goes to speakOne in the
            // language detected above.
            if (local_ && foreignVoice) {
                std::string model = "中英混读 ";
                std::vector<Piece> pieces;
                for (const auto& r : runs) {
                    model += r.zh ? "中" : english ? "英" : "外";
                    // Each piece carries its run's own index and length, so positions still refer
                    // to the whole text. The emotion reaches local_ and en_ only; intl_ gets
                    // "calm".
                    if (r.zh) pieces.push_back(Piece{local_, r.text, r.index, r.length, "zh-CN", emotion});
                    else pieces.push_back(Piece{foreignVoice, r.text, r.index, r.length, foreign, english ? emotion : "calm"});
                }
                send({{"type", "model"}, {"model", model}, {"say", spoken}, {"page", lang_}, {"rate", 44100.0}});
                speakRuns(*id, pieces, rate);
                return;
            }
        } else if (hasHan(*text)) {
            // A single run with Han characters is read as Chinese, whatever spokenLanguage
            // returned.
            spoken = "zh-CN";
        }
    }
    speakOne(*id, *text, spoken, rate, pitch, emotion, message);
}

// Tries the voices in a fixed order and returns at the first that fits: local Chinese, English,
// intl_, waiting for a voice still loading, a system voice, and last no sound at all.
void VoiceBridge::speakOne(const std::string& id, const std::string& text, const std::string& spoken, float rate,
                           double pitch, const std::string& emotion, const base::Json& message) {
    auto model = [&](const std::string& name, const base::Json& sampleRate) {
        send({{"type", "model"}, {"model", name}, {"say", spoken}, {"page", lang_}, {"rate", sampleRate}});
    };
    const int length = utf16Length(text);
    if (local_ && starts(spoken, "zh")) {
        model("中文专属", local_->sampleRate());
        speakRuns(id, {Piece{local_, text, 0, length, "", emotion}}, rate);
        return;
    }
    if (en_ && starts(spoken, "en")) {
        model("英文专属", en_->sampleRate());
        speakRuns(id, {Piece{en_, text, 0, length, spoken, emotion}}, rate);
        return;
    }
    if (intlFits(spoken)) {
        model("外语", intl_->sampleRate());
        speakRuns(id, {Piece{intl_, text, 0, length, spoken, "calm"}}, rate);
        return;
    }
    // The voice that would serve may still be loading: wait for it.
    if (intlLoading_ && (starts(spoken, "zh") ? !local_ : !intl_)) {
        // Keeps the whole message, not just the text, with the time the wait began. Neither a
        // model nor an end event is sent on this path.
        waitingLine_ = message;
        waitingSince_ = loop_.now();
        return;
    }
    if (auto voice = femaleSystemVoice(spoken)) {
        model("系统女声 " + voice->name, 0);
        auto utterance = makeUtterance(text, *voice, rate, pitch);
        if (viaHub_) {
            speakSystemViaHub(std::move(utterance), id);
        } else {
            // The id is filed under the utterance's address, which must be read before the move
            // below empties the pointer.
            ids_[utterance.get()] = id;
            synth_->speak(std::move(utterance));
        }
        return;
    }
    model("无声", 0);
    // With no voice to play, the end event is sent at once, so the page still gets one for this
    // id.
    send({{"type", "end"}, {"id", id}});
}

}  // namespace wenmar::voice

/*
 * Drives the voice bridge the way the page does and reads back what the page is told. A test picks
 * the installed voices, sends messages with say(), and waits with settle(), which runs the fake
 * main loop by hand while loading and synthesis go on in other threads. Sound moves on only when
 * play() pulls frames from a device. Events are read from the scripts the fake web view has
 * collected, so they show up only after the loop has been drained.
 */
#pragma once
// The voice bridge with fake local voices, the fake system synthesizer, virtual time and
// null audio devices, for the speak-routing and system-voice tests.
#include "fakes/FakeLocalVoice.h"
#include "fakes/FakePlatform.h"
#include "fakes/NullAudioDevice.h"
#include "voice/AudioHub.h"
#include "voice/VoiceBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace wenmar::voice::speaktest {

using base::Json;
using fakes::FakeLocalVoice;

// The id is made from the name, so voices in one list need different names.
inline platform::SpeechVoice female(const std::string& name, const std::string& lang,
                                    platform::VoiceQuality q = platform::VoiceQuality::Default) {
    return {"id." + name, name, lang, platform::VoiceGender::Female, q};
}

struct SpeakRig {
    struct Options {
        bool zh = false, en = false, intl = false;
        std::vector<std::string> intlLanguages = {"fr", "ja", "en"};
        bool holdIntl = false;  // the multilingual voice (the last load) waits for the test
        std::vector<platform::SpeechVoice> system;
    };
    // The options are chosen before anything is built, because building the bridge starts the
    // loading.
    explicit SpeakRig(const std::function<void(Options&)>& choose = {}) {
        Options o;
        if (choose) choose(o);
        fp.platform.audio = &audio;
        hub = std::make_unique<AudioHub>(audio.makeEngine());
        hubDevice = audio.last();
        intl = std::make_shared<FakeLocalVoice>("Multi", 44100, o.intlLanguages);
        // The map has to be complete before the bridge exists: the loader reads it without a lock.
        // A folder missing from it counts as a voice that is not installed.
        if (o.zh) voices["voice"] = zh;
        if (o.en) voices["voice-en"] = en;
        if (o.intl) voices["voice-intl"] = intl;
        holding = o.holdIntl;
        fp.synthesizer.list = o.system;
        VoiceBridge::Setup setup;
        setup.hub = hub.get();
        setup.loadVoice = [this](const std::string& folder) -> std::shared_ptr<LocalVoice> {
            if (folder == "voice-intl") {
                std::unique_lock lock(mu);
                // Holds back this one load until releaseIntl(). The limit lets a test that never
                // releases it still come to an end.
                cv.wait_for(lock, std::chrono::seconds(20), [&] { return !holding; });
            }
            auto it = voices.find(folder);
            return it == voices.end() ? nullptr : it->second;
        };
        bridge = std::make_unique<VoiceBridge>(fp.platform, setup);
        ownDevice = audio.last();
        bridge->setWebView(web);
        // With the load held this could not succeed; such tests call releaseIntl() and then
        // loaded() themselves.
        if (!o.holdIntl) loaded();
    }
    // Held synthesis and the held load are let go before the bridge is destroyed, so that none of
    // its work is still blocked at that point.
    ~SpeakRig() {
        for (auto& v : {zh, en, intl}) v->releaseAll();
        releaseIntl();
        bridge.reset();
    }
    void releaseIntl() {
        // The flag changes under the lock the loader waits with, so the wake-up cannot fall
        // between its check and its wait.
        std::lock_guard lock(mu);
        holding = false;
        cv.notify_all();
    }

    // Drains before it tests, so tasks already queued are carried out even when the condition
    // holds from the start. The limit is real time, not the loop's virtual time.
    template <class Pred>
    bool settle(Pred pred, double seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            fp.loop.drain();
            if (pred()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void loaded() { ASSERT_TRUE(settle([&] { return !bridge->intlLoading(); })); }

    // The events the page got, "voices" left out.
    std::vector<Json> events() const {
        std::vector<Json> out;
        // Each script has to be this call around one JSON value: the head and the closing bracket
        // are cut off and the rest is parsed.
        const std::string head = "window.__ttsNative && window.__ttsNative.on(";
        for (const auto& s : web->scripts) {
            auto j = Json::parse(s.substr(head.size(), s.size() - head.size() - 1));
            // The voice lists are sent as loading goes on; counting them would make the expected
            // events depend on timing.
            if (j["type"] != "voices") out.push_back(j);
        }
        return out;
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e["type"]);
        return out;
    }
    size_t count(const char* type) const {
        size_t n = 0;
        for (const auto& e : events()) n += e["type"] == type;
        return n;
    }
    void say(const Json& body) { bridge->onMessage(body); }
    // Pulls that much sound at the device's own rate, 0.5 s at 44100 Hz being 22050 frames, then
    // runs what playing has queued on the loop.
    void play(fakes::NullAudioDevice* device, double seconds) {
        device->pullFor(uint32_t(seconds * device->output.sampleRate));
        fp.loop.drain();
    }

    fakes::FakePlatform fp;
    fakes::FakeAudioEngineFactory audio;
    std::unique_ptr<AudioHub> hub;
    fakes::NullAudioDevice* hubDevice = nullptr;
    fakes::NullAudioDevice* ownDevice = nullptr;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<FakeLocalVoice> zh = std::make_shared<FakeLocalVoice>("小暖", 22050, std::vector<std::string>{"zh"});
    std::shared_ptr<FakeLocalVoice> en = std::make_shared<FakeLocalVoice>("Ava", 24000, std::vector<std::string>{"en"});
    std::shared_ptr<FakeLocalVoice> intl;
    std::map<std::string, std::shared_ptr<FakeLocalVoice>> voices;
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false;
    std::unique_ptr<VoiceBridge> bridge;
};

}  // namespace wenmar::voice::speaktest

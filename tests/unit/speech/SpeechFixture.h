#pragma once
#include "fakes/FakePlatform.h"
#include "fakes/FakeSpeech.h"
#include "fakes/NullAudioDevice.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wenmar::speechtest {

using base::Json;

// A bridge on fakes: virtual time, a recording web view, null sound devices (the shared
// engine's and the bridge's own), a recognizer per declared language and permissions.
class SpeechFixture : public ::testing::Test {
protected:
    void SetUp() override { make(); }
    void TearDown() override { release(); }

    // (Re)makes the bridge; `configure` shapes each null device before its engine is made.
    void make(std::function<void(fakes::NullAudioDevice&)> configure = {}) {
        release();
        hub.reset();
        audio = std::make_unique<fakes::FakeAudioEngineFactory>();
        audio->configure = std::move(configure);
        fp.platform.permissions = &permissions;
        fp.platform.recognizers = &recognizers;
        fp.platform.audio = audio.get();
        if (!recognizers.byId.count("zh-CN")) recognizers.add("zh-CN");
        hub = std::make_unique<voice::AudioHub>(audio->makeEngine());
        shared = audio->last();
        // The capture queue's tasks run at once, or, while `holdCapture`, when the test says.
        bridge = std::make_unique<voice::SpeechBridge>(fp.platform, *hub, [this](std::function<void()> task) {
            if (holdCapture) captureTasks.push_back(std::move(task));
            else task();
        });
        own = audio->last();
        web = std::make_shared<fakes::FakeWebView>();
        bridge->setWebView(web);
        seen_ = 0;
    }

    void post(const Json& body) {
        bridge->onMessage(body);
        fp.loop.drain();
    }
    void start(const std::string& mode, Json extra = Json::object()) {
        extra["cmd"] = "start";
        extra["mode"] = mode;
        post(extra);
    }
    // What the recogniser of the running session hears.
    void hear(const std::string& text, bool isFinal = false) {
        auto task = recognizers.lastTask();
        ASSERT_TRUE(task);
        task->result(text, isFinal);
        fp.loop.drain();
    }
    void advance(double seconds) { fp.loop.advance(seconds); }
    // The bridge goes; capture tasks it left held are dropped with its engines.
    void release() {
        holdCapture = false;
        captureTasks.clear();
        bridge.reset();
    }
    // Runs the capture tasks held so far, then what they posted to the main thread.
    void runCapture() {
        while (!captureTasks.empty()) {
            auto task = std::move(captureTasks.front());
            captureTasks.pop_front();
            task();
        }
        fp.loop.drain();
    }

    // Every event sent since the last call, parsed.
    std::vector<Json> events() {
        static const std::string head = "window.__speech&&window.__speech.on(";
        std::vector<Json> out;
        for (size_t i = seen_; i < web->scripts.size(); ++i) {
            const std::string& s = web->scripts[i];
            EXPECT_EQ(s.rfind(head, 0), 0u) << s;
            EXPECT_EQ(s.back(), ')') << s;
            auto j = base::parseJson(s.substr(head.size(), s.size() - head.size() - 1));
            EXPECT_TRUE(j) << s;
            if (j) out.push_back(*j);
        }
        seen_ = web->scripts.size();
        return out;
    }
    // The events since the last call, each as its "type" with the one field that matters
    // ("text", "listening", "message").
    std::vector<std::string> log() {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            std::string s = e.value("type", "?");
            if (e.contains("text")) s += ":" + e["text"].get<std::string>();
            if (e.contains("listening")) s += e["listening"].get<bool>() ? ":on" : ":off";
            if (e.contains("message")) s += ":" + e["message"].get<std::string>();
            if (e.contains("why")) s += ":why";
            out.push_back(s);
        }
        return out;
    }

    // Advances in small steps until the page gets "state" false; the time that took, or
    // a negative number when it did not come within `within` seconds. The events on the
    // way go to `seen`.
    double untilEnd(double within, std::vector<std::string>* seen = nullptr) {
        const double t0 = fp.loop.now();
        while (fp.loop.now() - t0 < within) {
            advance(0.01);
            for (auto& e : log()) {
                if (seen) seen->push_back(e);
                if (e == "state:off") return fp.loop.now() - t0;
            }
        }
        return -1;
    }

    // Interleaved frames of one value on every channel of the device's input.
    static std::vector<float> frames(const fakes::NullAudioDevice& d, uint32_t n, float value) {
        return std::vector<float>(size_t(n) * d.input.channels, value);
    }

    fakes::FakePlatform fp;
    fakes::FakePermissions permissions;
    fakes::FakeRecognizers recognizers;
    std::unique_ptr<fakes::FakeAudioEngineFactory> audio;
    std::unique_ptr<voice::AudioHub> hub;
    std::unique_ptr<voice::SpeechBridge> bridge;
    bool holdCapture = false;
    std::deque<std::function<void()>> captureTasks;
    fakes::NullAudioDevice* shared = nullptr;
    fakes::NullAudioDevice* own = nullptr;
    std::shared_ptr<fakes::FakeWebView> web;

private:
    size_t seen_ = 0;
};

using Log = std::vector<std::string>;

}  // namespace wenmar::speechtest

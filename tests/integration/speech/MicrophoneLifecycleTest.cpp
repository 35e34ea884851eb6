// The microphone's life on a sound server of the test's own: it closes when the page
// says so, a lost server ends the session out loud, a monitor is never taken for the
// microphone, and a stalled server never holds up the main thread.
#include "base/GLibLoop.h"
#include "fakes/FakePlatform.h"
#include "fakes/PulseDaemon.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "voice/AudioHub.h"
#include "voice/SpeechBridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wenmar::speechtest {
namespace {

using base::Json;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A pulseaudio daemon on a socket of its own, with a null sink "out" and, when asked, a
// microphone "mic" (a remap of a second sink's monitor, as a real source would be). It is
// the PULSE_SERVER of this process while it lives. Ended, stopped and resumed by its pid.
class OwnServer {
public:
    explicit OwnServer(bool microphone) { start(microphone); }
    ~OwnServer() {
        daemon_.end();
        if (old_) setenv("PULSE_SERVER", old_->c_str(), 1);
        else unsetenv("PULSE_SERVER");
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    bool ok() const { return daemon_.ok(); }
    std::string address() const { return daemon_.address(); }
    void stop() { daemon_.stop(); }
    void resume() { daemon_.resume(); }
    // As a crash: SIGKILL.
    void end() { daemon_.end(); }
    void start(bool microphone) {
        if (const char* s = std::getenv("PULSE_SERVER"); s && !old_) old_ = s;
        std::vector<std::string> modules{"module-null-sink sink_name=out rate=48000"};
        if (microphone)
            modules.insert(modules.end(), {"module-null-sink sink_name=feed rate=48000",
                                           "module-remap-source source_name=mic master=feed.monitor"});
        if (!daemon_.start(modules)) return;
        setenv("PULSE_SERVER", address().c_str(), 1);
        for (int i = 0; i < 100; ++i) {
            if (pactl("info") && (!microphone || pactl("list short sources").value_or("").find("mic") != std::string::npos)) {
                if (microphone) pactl("set-default-source feed.monitor");  // the trap: a monitor as default
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        end();
    }
    // pactl's output; empty when it fails.
    std::optional<std::string> pactl(const std::string& args) const {
        FILE* p = popen(("PULSE_SERVER='" + address() + "' timeout 5 pactl " + args + " 2>/dev/null").c_str(), "r");
        if (!p) return std::nullopt;
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        if (pclose(p) != 0) return std::nullopt;
        return out;
    }
    // Record streams of clients open on the server now (the remap's own is not one).
    std::vector<std::string> clientStreams() const {
        std::vector<std::string> lines;
        const std::string out = pactl("list short source-outputs").value_or("");
        for (size_t at = 0; at < out.size();) {
            const size_t end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            if (line.find("protocol-native") != std::string::npos) lines.push_back(line);
            at = end + 1;
        }
        return lines;
    }
    int recordStreams() const { return pactl("info") ? int(clientStreams().size()) : -1; }

private:
    fakes::PulseDaemon daemon_{"mic"};
    std::optional<std::string> old_;
};

class Microphone : public ::testing::Test {
protected:
    void SetUp() override {
        fp.platform.loop = &loop;
        fp.platform.recognizers = recognizers.get();
        fp.platform.permissions = permissions.get();
    }
    void TearDown() override {
        bridge.reset();
        hub.reset();
        pumpFor(0.1);
    }
    // Engines on the server's defaults, as the app makes them.
    void make(const OwnServer& server) {
        platform::linux_::PulseOptions o;
        o.server = server.address();
        audio = std::make_unique<platform::linux_::PulseAudioEngineFactory>(o);
        fp.platform.audio = audio.get();
        hub = std::make_unique<voice::AudioHub>(audio->makeEngine());
        bridge = std::make_unique<voice::SpeechBridge>(fp.platform, *hub);
        bridge->setWebView(web);
    }
    void post(const Json& body) { bridge->onMessage(body); }

    // Runs the loop; the longest one step of it held the thread is kept in `longestStep`.
    void pumpFor(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) step();
    }
    bool pumpUntil(const std::string& type, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            step();
            for (const auto& e : events())
                if (e.value("type", "") == type) return true;
        }
        return false;
    }
    void step() {
        for (;;) {
            const auto t = Clock::now();
            const bool did = g_main_context_iteration(nullptr, FALSE);
            longestStep = std::max(longestStep, since(t));
            if (!did) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<Json> events() {
        static const std::string head = "window.__speech&&window.__speech.on(";
        std::vector<Json> out;
        for (size_t i = parsed_; i < web->scripts.size(); ++i) {
            const std::string& s = web->scripts[i];
            if (auto j = base::parseJson(s.substr(head.size(), s.size() - head.size() - 1))) {
                out.push_back(*j);
                all.push_back(*j);
            }
        }
        parsed_ = web->scripts.size();
        return out;
    }
    std::string types() {
        events();
        std::string t;
        for (const auto& e : all) t += e.value("type", "") + (e.contains("message") ? "(" + e.value("message", "") + ")" : "") + " ";
        return t;
    }
    std::string message(const std::string& type) {
        events();
        for (const auto& e : all)
            if (e.value("type", "") == type) return e.value("message", "");
        return {};
    }

    fakes::FakePlatform fp;
    base::GLibLoop loop;
    std::unique_ptr<platform::SpeechRecognizers> recognizers =
        platform::linux_::makeSpeechRecognizers(std::vector<std::filesystem::path>{fp.dir / "asr"});
    std::unique_ptr<platform::Permissions> permissions = platform::linux_::makePermissions();
    std::unique_ptr<platform::AudioEngineFactory> audio;
    std::unique_ptr<voice::AudioHub> hub;
    std::unique_ptr<voice::SpeechBridge> bridge;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::vector<Json> all;
    double longestStep = 0;

private:
    size_t parsed_ = 0;
};

// A "stop" or "cancel" that comes while a "start" still waits for its permission check
// voids that start: half a second after the page's last word no record stream is open.
TEST_F(Microphone, StopOrCancelVoidsAPendingStart) {
    OwnServer server(true);
    if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    make(server);
    for (const char* last : {"stop", "cancel"}) {
        for (const char* mode : {"hold", "live"}) {
            SCOPED_TRACE(std::string(mode) + ", then " + last);
            all.clear();
            post({{"cmd", "start"}, {"mode", mode}, {"lang", "en-US"}});
            post({{"cmd", last}});
            pumpFor(0.5);
            EXPECT_EQ(server.recordStreams(), 0);
            EXPECT_FALSE(bridge->running()) << types();
        }
    }
    // A storm of pairs, the loop turning now and then between them.
    for (int i = 0; i < 20; ++i) {
        post({{"cmd", "start"}, {"mode", "live"}, {"lang", "en-US"}});
        if (i % 3 == 0) pumpFor(0.05);
        post({{"cmd", "stop"}});
    }
    const auto stopped = Clock::now();
    pumpFor(0.5);
    EXPECT_EQ(server.recordStreams(), 0) << "0.5 s after the last stop";
    pumpFor(1.0);  // and it stays closed: no live restart brings it back
    EXPECT_EQ(server.recordStreams(), 0) << since(stopped) << " s after the last stop";
}

// The server killed under a running session: the page hears why, and listening ends.
TEST_F(Microphone, LostServerEndsTheSessionWithTheReason) {
    for (const char* mode : {"hold", "live"}) {
        SCOPED_TRACE(mode);
        OwnServer server(true);
        if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
        make(server);
        all.clear();
        post({{"cmd", "start"}, {"mode", mode}, {"lang", "en-US"}});
        ASSERT_TRUE(pumpUntil("state", 10)) << types();
        ASSERT_EQ(server.recordStreams(), 1);
        server.end();
        const auto lost = Clock::now();
        ASSERT_TRUE(pumpUntil("error", 3)) << types();
        EXPECT_LT(since(lost), 2.0);
        EXPECT_EQ(message("error").rfind("麦克风打不开：", 0), 0u) << message("error");
        EXPECT_GT(message("error").size(), std::string("麦克风打不开：").size());
        pumpFor(0.3);
        EXPECT_FALSE(bridge->running());
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), (Json{{"type", "state"}, {"listening", false}})) << types();
        bridge.reset();
        hub.reset();
    }
}

// Keeps the longest gap between the ticks of a 10 ms timer of the main loop: how long
// the main thread was held up at most.
class Ticker {
public:
    Ticker() : last_(Clock::now()), id_(g_timeout_add(10, &Ticker::onTick, this)) {}
    ~Ticker() { g_source_remove(id_); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    double longest() const { return std::max(longest_, since(last_)); }

private:
    static gboolean onTick(gpointer self) {
        auto& t = *static_cast<Ticker*>(self);
        t.longest_ = std::max(t.longest_, since(t.last_));
        t.last_ = Clock::now();
        return G_SOURCE_CONTINUE;
    }
    Clock::time_point last_;
    double longest_ = 0;
    guint id_;
};

// A server that stops answering (SIGSTOP) under the listener: a "start" ends in the
// microphone error while the main thread keeps turning, whether the server stopped
// before the first connection or later, on the own engine or the shared one; once it
// answers again, a "start" listens.
TEST_F(Microphone, StalledServerNeverHoldsUpTheMainThread) {
    struct Case {
        const char* name;
        const char* mode;
        bool barge;
        bool connectedBefore;
    };
    for (const Case& c : {Case{"never connected", "hold", false, false}, Case{"own engine", "hold", false, true},
                          Case{"shared engine", "live", true, true}}) {
        SCOPED_TRACE(c.name);
        OwnServer server(true);
        if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
        make(server);
        const Json start{{"cmd", "start"}, {"mode", c.mode}, {"barge", c.barge}, {"lang", "en-US"}};
        if (c.connectedBefore) {
            post(start);
            ASSERT_TRUE(pumpUntil("state", 10)) << types();
            post({{"cmd", "cancel"}});
            pumpFor(0.3);
        }
        all.clear();
        server.stop();
        // The server runs again however this case ends, so that nothing else waits on it.
        struct Resume {
            OwnServer& server;
            ~Resume() { server.resume(); }
        } resume{server};
        double held = 0, answered = 0;
        {
            Ticker ticker;
            const auto sent = Clock::now();
            post(start);
            ASSERT_TRUE(pumpUntil("error", 15)) << types();
            answered = since(sent);
            held = ticker.longest();
        }
        std::printf("[ stalled  ] %s: main thread held up %.1f ms at most; error after %.2f s: %s\n", c.name,
                    held * 1000, answered, message("error").c_str());
        EXPECT_LT(held, 0.2);
        EXPECT_EQ(message("error").rfind("麦克风打不开：", 0), 0u) << message("error");
        pumpFor(0.2);
        EXPECT_FALSE(bridge->running()) << types();

        server.resume();
        all.clear();
        post(start);
        ASSERT_TRUE(pumpUntil("state", 10)) << types();
        EXPECT_TRUE(bridge->running());
        EXPECT_EQ(server.recordStreams(), 1);
        bridge.reset();
        hub.reset();
    }
}

// The microphone is opened off the main thread, but echo cancellation is off the moment
// "cancel" (or a "start" without barge-in) has been handled: a "speak" that follows at
// once must not play through the shared engine, which the switch would then silence.
TEST_F(Microphone, EchoCancellationIsOffAsSoonAsTheListenerLetsGoOfIt) {
    OwnServer server(true);
    if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    make(server);
    for (const Json& off : {Json{{"cmd", "cancel"}}, Json{{"cmd", "start"}, {"mode", "hold"}, {"lang", "en-US"}}}) {
        SCOPED_TRACE(off.dump());
        events();  // what the last round left
        all.clear();
        post({{"cmd", "start"}, {"mode", "live"}, {"barge", true}, {"lang", "en-US"}});
        ASSERT_TRUE(pumpUntil("state", 10)) << types();
        ASSERT_TRUE(hub->echoCancel());
        post(off);
        EXPECT_FALSE(hub->echoCancel());
        post({{"cmd", "cancel"}});
        pumpFor(0.2);
    }
}

// Without a microphone the server's default source is a sink's monitor: what the
// speakers play. It is never the microphone; a real source is, also when the default
// names a monitor.
TEST_F(Microphone, MonitorIsNeverTakenForTheMicrophone) {
    {
        OwnServer server(false);
        if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
        platform::linux_::PulseOptions o;
        o.server = server.address();
        EXPECT_FALSE(platform::linux_::PulseAudioDevice(o).inputFormat().isValid());
        make(server);
        post({{"cmd", "start"}, {"mode", "hold"}, {"lang", "en-US"}});
        ASSERT_TRUE(pumpUntil("error", 10)) << types();
        EXPECT_EQ(message("error"), "麦克风打不开：没有找到可用的麦克风");
        EXPECT_EQ(server.recordStreams(), 0);
        bridge.reset();
        hub.reset();
    }
    OwnServer server(true);  // default: feed.monitor; a source "mic" besides
    if (!server.ok()) GTEST_SKIP() << "pulseaudio could not be started";
    make(server);
    all.clear();
    post({{"cmd", "start"}, {"mode", "hold"}, {"lang", "en-US"}});
    ASSERT_TRUE(pumpUntil("state", 10)) << types();
    const auto sources = server.pactl("list short sources").value_or("");
    const auto streams = server.clientStreams();
    ASSERT_EQ(streams.size(), 1u);
    const std::string outputs = streams[0];
    // The stream's source index (second column) is the one of "mic".
    std::string micIndex;
    for (size_t at = 0; at < sources.size();) {
        const size_t end = sources.find('\n', at);
        const std::string line = sources.substr(at, end - at);
        if (line.find("\tmic\t") != std::string::npos) micIndex = line.substr(0, line.find('\t'));
        at = end == std::string::npos ? sources.size() : end + 1;
    }
    ASSERT_FALSE(micIndex.empty()) << sources;
    const size_t tab = outputs.find('\t');
    ASSERT_NE(tab, std::string::npos) << outputs;
    EXPECT_EQ(outputs.substr(tab + 1, outputs.find('\t', tab + 1) - tab - 1), micIndex) << sources << outputs;
}

}  // namespace
}  // namespace wenmar::speechtest

// Sessions on the "speech" channel: settings, commands, events, failures, generations.
#include "SpeechFixture.h"

namespace wenmar::speechtest {
namespace {

// An entry as log() builds it: the event's type, a colon and its "message". Both a language with
// no recogniser and one whose recogniser is unavailable are expected to give this text.
const char* kUnavailable = "error:语音识别现在不可用。";

// Googletest builds a new fixture object for each test, so settings, devices and recognition tasks
// carry over within one test but not into the next.
class Session : public SpeechFixture {};

TEST_F(Session, TapSessionReportsPartialsAndEndsWithFinal) {
    start("tap");
    // events() and log() share one read position, so these two events are consumed here and the
    // later log() calls begin after them.
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], (Json{{"type", "info"}, {"mic", "1 声道 48000 Hz"}, {"echoCancel", false}}));
    EXPECT_EQ(ev[1], (Json{{"type", "state"}, {"listening", true}}));
    // Without "barge" the session records through the bridge's own engine and leaves the hub's
    // shared one closed.
    EXPECT_TRUE(own->inputOpen);
    EXPECT_FALSE(shared->inputOpen);

    hear("你好");
    hear("你好");  // unchanged: no event
    hear("你好 世界\u2028");
    EXPECT_EQ(log(), (Log{"partial:你好", "partial:你好 世界\u2028"}));
    // The line separator goes to the page as it is.
    EXPECT_NE(web->scripts.back().find("\u2028"), std::string::npos);

    // hear() does not move the virtual clock, so 2.0 s passes the default silence of 1.5 s and
    // ends the utterance. The final text is trimmed: the trailing U+2028 seen in the last partial
    // is gone.
    advance(2.0);
    EXPECT_EQ(log(), (Log{"final:你好 世界", "state:off"}));
    EXPECT_FALSE(bridge->running());
    EXPECT_FALSE(own->inputOpen);
    EXPECT_TRUE(recognizers.lastTask()->cancelled);
    advance(10);
    EXPECT_EQ(log(), Log{});  // "tap" does not listen again
}

TEST_F(Session, MessagesWithoutCommandChangeNothingButUnknownCommandsApplySettings) {
    // Settings are read from a message only when its "cmd" is a string. This one has none, the
    // next has a number and the third is an array, so the defaults stay.
    post({{"mode", "live"}, {"silence", 3.0}, {"lang", "en-US"}});
    post({{"cmd", 5}, {"silence", 3.0}});
    post(Json::array({1, 2}));
    EXPECT_EQ(bridge->silence(), 1.5);
    EXPECT_EQ(bridge->localeID(), "zh-CN");

    // The lower bound of "silence" is exclusive: 0.3 is ignored and 0.31 is taken. A number sent
    // as a string is ignored too, which leaves 0.31 in place.
    post({{"cmd", "nonsense"}, {"silence", 0.3}});
    EXPECT_EQ(bridge->silence(), 1.5);
    post({{"cmd", "nonsense"}, {"silence", 0.31}});
    EXPECT_EQ(bridge->silence(), 0.31);
    post({{"cmd", "nonsense"}, {"silence", "2"}});
    EXPECT_EQ(bridge->silence(), 0.31);
    recognizers.add("en-US");
    post({{"cmd", "nonsense"}, {"lang", ""}});
    EXPECT_EQ(bridge->localeID(), "zh-CN");
    post({{"cmd", "nonsense"}, {"lang", "en-US"}});
    EXPECT_EQ(bridge->localeID(), "en-US");
    EXPECT_EQ(log(), Log{});
}

TEST_F(Session, LanguageAskedForDuringASessionWaitsForTheNextOne) {
    recognizers.add("en-US");
    start("hold");
    log();
    // The language arrives with a command that leaves the session running. Both the reported
    // locale and the single recognition task stay with zh-CN.
    post({{"cmd", "talk"}, {"lang", "en-US"}, {"on", false}});
    EXPECT_EQ(bridge->localeID(), "zh-CN");
    EXPECT_EQ(recognizers.byId["zh-CN"]->tasks.size(), 1u);
    post({{"cmd", "cancel"}});
    EXPECT_EQ(bridge->localeID(), "zh-CN");  // applied by the next begin(), not by the end
    start("hold");
    EXPECT_EQ(bridge->localeID(), "en-US");
    EXPECT_EQ(recognizers.byId["en-US"]->tasks.size(), 1u);
    // Asking for the language now in use changes nothing.
    post({{"cmd", "x"}, {"lang", "en-US"}});
    post({{"cmd", "cancel"}});
    start("hold");
    EXPECT_EQ(recognizers.byId["en-US"]->tasks.size(), 2u);
    // Also while the session's capture is still being opened.
    post({{"cmd", "cancel"}});
    // From here the opening task waits in captureTasks, so the next message arrives between the
    // "start" and the opening of the engine.
    holdCapture = true;
    start("hold");
    post({{"cmd", "x"}, {"lang", "zh-CN"}});
    runCapture();
    EXPECT_EQ(log().back(), "state:on");
    EXPECT_EQ(bridge->localeID(), "en-US");
    // Three en-US tasks for three en-US sessions: the zh-CN request made during the opening did
    // not reach the session already on its way.
    EXPECT_EQ(recognizers.byId["en-US"]->tasks.size(), 3u);
    EXPECT_EQ(recognizers.byId["zh-CN"]->tasks.size(), 1u);
}

TEST_F(Session, StopDeliversTheFinalResultOrTheTextAtTheDeadline) {
    // A final result inside the 0.7 s ends the session at once with its text.
    start("hold");
    hear("hello");
    log();
    post({{"cmd", "stop"}});
    // "stop" closes the input and marks the end of the request's audio at once, but the session
    // stays alive so that the recogniser can still answer.
    EXPECT_TRUE(recognizers.lastTask()->request->audioEnded());
    EXPECT_FALSE(own->inputOpen);
    EXPECT_TRUE(bridge->running());  // draining
    advance(0.3);
    hear("hello there", true);
    EXPECT_EQ(log(), (Log{"partial:hello there", "final:hello there", "state:off"}));
    // Runs past the first session's 0.7 s deadline, which must not send a second final.
    advance(1.0);
    EXPECT_EQ(log(), Log{});

    // Without one, the deadline delivers what was heard by then.
    start("hold");
    hear("one");
    log();
    post({{"cmd", "stop"}});
    // The waits bracket the deadline: 0.5 + 0.19 = 0.69 s is still before it, and 0.02 more makes
    // 0.71 s. The partial that arrives at 0.5 s does not extend it.
    advance(0.5);
    hear("one two");
    advance(0.19);
    EXPECT_EQ(log(), Log{"partial:one two"});
    advance(0.02);
    EXPECT_EQ(log(), (Log{"final:one two", "state:off"}));
}

TEST_F(Session, StopCancelPauseWithoutSessionSendNothing) {
    post({{"cmd", "stop"}});
    post({{"cmd", "cancel"}});
    post({{"cmd", "pause"}});
    post({{"cmd", "talk"}, {"on", false}});
    // Gives any timer one of these commands might have set the time to fire before the log is
    // checked.
    advance(2);
    EXPECT_EQ(log(), Log{});
}

// The engines are opened on the capture queue, never on the main thread: a "start" whose
// capture is still being opened there is voided by a "stop", "cancel", "pause" or a newer
// "start"; the queue closes what it opened, and the late outcome sends nothing.
TEST_F(Session, CaptureStillBeingOpenedIsVoidedByTheNextCommand) {
    // `after` is the log expected once the held tasks have run. An empty one also means no running
    // session, no open input and no recognition task.
    struct Case {
        const char* cmd;
        Log after;
    };
    for (const Case& c : {Case{"stop", {}}, Case{"cancel", {}}, Case{"pause", {}}, Case{"start", {"info", "state:on"}}}) {
        SCOPED_TRACE(c.cmd);
        make();
        // Must follow make(), which calls release() and so sets holdCapture back to false.
        holdCapture = true;
        start("live");
        EXPECT_TRUE(bridge->opening());
        EXPECT_EQ(own->inputStarts + own->outputStarts, 0);  // nothing touched the engine yet
        post({{"cmd", c.cmd}, {"mode", "live"}});
        EXPECT_EQ(log(), Log{});
        // For "start" two tasks are held and run in order: the voided one, then the newer one. A
        // single "info" and "state:on" pair shows that the first reported nothing.
        runCapture();
        // One second is longer than the quarter-second live restart, so a voided "start" that
        // still looped would show up in the log.
        advance(1);
        EXPECT_EQ(log(), c.after);
        EXPECT_EQ(bridge->running(), c.after.size() > 0);
        EXPECT_EQ(own->inputOpen, c.after.size() > 0);
        EXPECT_EQ(recognizers.tasks->size(), c.after.size() > 0 ? 1u : 0u);
        EXPECT_FALSE(bridge->opening());
        // The fake recognisers outlive make(), so the task list is emptied here; otherwise the
        // next case would count this one's task.
        recognizers.tasks->clear();
    }
}

// The live restart finds the session being opened by a "start" meanwhile: it leaves it be.
TEST_F(Session, LiveRestartLeavesACaptureBeingOpenedAlone) {
    start("live");
    hear("一句", true);
    EXPECT_EQ(log(), (Log{"info", "state:on", "partial:一句", "final:一句", "state:off"}));
    holdCapture = true;
    start("live");
    ASSERT_EQ(captureTasks.size(), 1u);
    // The restart set by the final result falls due 0.25 s after it, so 0.3 s passes that moment
    // while the new capture is still held. A restart that began anyway would queue a second task.
    advance(0.3);
    EXPECT_EQ(captureTasks.size(), 1u);
    runCapture();
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

TEST_F(Session, WhiteSpaceOnlyTextEndsWithoutFinal) {
    start("tap");
    hear(" \n ");
    // Discards what was sent before the silence ran out, so the check below covers the end alone.
    log();
    advance(2);
    EXPECT_EQ(log(), Log{"state:off"});
}

TEST_F(Session, RecognitionErrorEndsTheSessionLikeAFinalResult) {
    start("tap");
    hear("好的");
    log();
    recognizers.lastTask()->error();
    // The error is raised on the task directly, not through hear(), so the loop must be drained
    // here before its effect can be seen.
    fp.loop.drain();
    EXPECT_EQ(log(), (Log{"final:好的", "state:off"}));
    EXPECT_FALSE(bridge->running());
}

TEST_F(Session, LateCallbacksOfAnEndedSessionAreDropped) {
    start("hold");
    // Keeps the first task at hand, because lastTask() will return a newer one once another
    // session begins.
    auto first = recognizers.lastTask();
    hear("first");
    post({{"cmd", "stop"}});
    advance(0.8);
    log();
    // Results that were already on their way when the session ended.
    first->lateResult("first late", true);
    fp.loop.drain();
    EXPECT_EQ(log(), Log{});

    // The 0.7 s deadline of "stop" does not end a session begun after it.
    start("hold");
    hear("a");
    post({{"cmd", "stop"}});
    post({{"cmd", "resume"}});  // nothing: live listening is not wanted
    // Begins a new session while the stopped one is still draining. Without a "mode" the message
    // leaves "hold" in force.
    post({{"cmd", "start"}});
    log();
    auto second = recognizers.lastTask();
    // Passes the 0.7 s deadline of the earlier "stop". If that timer were not tied to its own
    // session, it would end this one.
    advance(1.0);
    EXPECT_EQ(log(), Log{});
    EXPECT_TRUE(bridge->running());
    EXPECT_FALSE(second->cancelled);
}

TEST_F(Session, ResumeWhileRunningRestartsSilently) {
    start("live");
    hear("半句");
    log();
    const auto gen = bridge->generation();
    post({{"cmd", "resume"}});
    // No final for the half sentence and no "state:off": the page sees just the opening events of
    // the new session.
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
    EXPECT_GT(bridge->generation(), gen);
    hear("新的");
    EXPECT_EQ(log(), Log{"partial:新的"});
}

TEST_F(Session, LiveListensAgainAQuarterSecondAfterEachUtterance) {
    start("live");
    log();
    hear("第一句。");
    Log seen;
    // untilEnd() returns a negative number on timeout, so a positive one proves the end came. It
    // comes within 1 s here, sooner than the default silence of 1.5 s.
    EXPECT_GT(untilEnd(1.0, &seen), 0.0);
    EXPECT_EQ(seen, (Log{"partial:第一句。", "final:第一句。", "state:off"}));
    // 0.24 s and then 0.02 s more bracket the quarter-second pause: nothing at 0.24 s, a new
    // session by 0.26 s.
    advance(0.24);
    EXPECT_EQ(log(), Log{});
    advance(0.02);
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
    EXPECT_EQ(recognizers.tasks->size(), 2u);

    // A final result from the recogniser loops the same way.
    hear("第二句", true);
    EXPECT_EQ(log(), (Log{"partial:第二句", "final:第二句", "state:off"}));
    advance(0.26);
    EXPECT_EQ(log(), (Log{"info", "state:on"}));

    // "pause" ends the utterance without its final and holds the loop; "resume" begins at once.
    hear("不要");
    log();
    post({{"cmd", "pause"}});
    // Four times the restart delay, so a loop that "pause" had failed to hold would have begun
    // again.
    advance(1);
    EXPECT_EQ(log(), Log{"state:off"});
    post({{"cmd", "resume"}});
    // The clock has not moved since "resume", so the session began without the quarter-second
    // wait.
    EXPECT_EQ(log(), (Log{"info", "state:on"}));

    // "stop" ends with the final and does not restart.
    hear("最后");
    log();
    post({{"cmd", "stop"}});
    advance(0.71);
    EXPECT_EQ(log(), (Log{"final:最后", "state:off"}));
    advance(5);
    EXPECT_EQ(log(), Log{});
}

TEST_F(Session, CancelStopsTheLiveLoop) {
    start("live");
    hear("x y");
    log();
    post({{"cmd", "cancel"}});
    EXPECT_EQ(log(), Log{"state:off"});
    advance(60);
    EXPECT_EQ(log(), Log{});
}

// ---------------------------------------------------------------------------------------
// Failures: each leaves the bridge ready for the next "start".

TEST_F(Session, RefusedPermissionsReportAndOpenThePane) {
    permissions.speech = platform::SpeechAuthorization::Denied;
    start("live");
    EXPECT_EQ(log(), Log{"error:没有语音识别权限：已打开 系统设置 → 隐私与安全性 → 语音识别，请把 Wenmar 打开。"});
    EXPECT_EQ(fp.workspace.opened,
              std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition"});
    // Speech permission is asked first, and a refusal ends the attempt before the microphone is
    // asked for.
    EXPECT_EQ(permissions.microphoneAsked, 0);

    permissions.speech = platform::SpeechAuthorization::Authorized;
    permissions.microphone = false;
    start("live");
    EXPECT_EQ(log(), Log{"error:没有麦克风权限：已打开 系统设置 → 隐私与安全性 → 麦克风，请把 Wenmar 打开。"});
    EXPECT_EQ(fp.workspace.opened.back(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    EXPECT_FALSE(bridge->running());

    permissions.microphone = true;
    start("tap");
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
    // One question for each of the three starts: an earlier answer is not reused, so a permission
    // granted later takes effect at the next "start".
    EXPECT_EQ(permissions.speechAsked, 3);
}

TEST_F(Session, RecognizerMissingOrUnavailable) {
    // "lang" is applied before the session begins, so this same message already fails on the new
    // language.
    post({{"cmd", "start"}, {"mode", "live"}, {"lang", "xx-YY"}});
    EXPECT_EQ(log(), Log{kUnavailable});
    // Although the mode is live, a failed start must not be retried by the live loop; one second
    // would show it.
    advance(1);
    EXPECT_EQ(log(), Log{});

    recognizers.add("fr-FR", true, false);
    post({{"cmd", "start"}, {"lang", "fr-FR"}});
    EXPECT_EQ(log(), Log{kUnavailable});

    post({{"cmd", "start"}, {"lang", "zh-CN"}, {"mode", "tap"}});
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

TEST_F(Session, LanguageWithoutOnDeviceRecognitionAndNoSibling) {
    recognizers.add("ko-KR", false, true);
    post({{"cmd", "start"}, {"mode", "live"}, {"lang", "ko-KR"}});
    // Uses events() because log() would drop "code", "lang" and "mac", which are part of what is
    // checked here.
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], (Json{{"type", "error"},
                           {"code", "no-offline"},
                           {"lang", "ko-KR"},
                           {"mac", true},
                           {"message", "这台 Mac 还不能离线识别这种语言：请在 系统设置 → 键盘 → 听写 里打开听写、"
                                       "加上这种语言，并等语言包下载完。"}}));
    advance(1);
    EXPECT_EQ(log(), Log{});
}

TEST_F(Session, SiblingReplacesOnlyTheRecognizer) {
    recognizers.add("zh-SG", false, true);
    post({{"cmd", "x"}, {"lang", "zh-SG"}});
    start("tap");
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
    // zh-SG cannot be recognised on the device, so the task is made on zh-CN, while localeID()
    // goes on reporting the language asked for.
    EXPECT_EQ(recognizers.byId["zh-CN"]->tasks.size(), 1u);
    EXPECT_EQ(bridge->localeID(), "zh-SG");
    // "lang" is still compared with what the page asked for.
    post({{"cmd", "x"}, {"lang", "zh-SG"}});
    post({{"cmd", "cancel"}});
    start("tap");
    EXPECT_EQ(recognizers.byId["zh-CN"]->tasks.size(), 2u);
}

TEST_F(Session, MicrophoneFailures) {
    // No microphone at all.
    make([](fakes::NullAudioDevice& d) { d.input = {0, 0, platform::SampleType::Float32, true}; });
    start("live");
    // There is no "info" event, unlike the failed opening below: an input with zero channels and
    // zero rate is turned down before the microphone is described to the page.
    EXPECT_EQ(log(), Log{"error:麦克风打不开：没有找到可用的麦克风"});
    advance(1);
    EXPECT_EQ(log(), Log{});

    // The microphone cannot be opened.
    make([](fakes::NullAudioDevice& d) { d.inputError = platform::AudioError{"pa", 3, "Access denied"}; });
    start("live");
    EXPECT_EQ(log(), (Log{"info", "error:麦克风打不开：Access denied"}));
    EXPECT_FALSE(bridge->running());
    advance(1);
    EXPECT_EQ(log(), Log{});
    // Clears the fault on the same bridge, so the next "start" shows that the failure left nothing
    // behind that blocks it.
    own->inputError.reset();
    start("tap");
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

TEST_F(Session, SharedEngineThatDoesNotStart) {
    // make() builds the hub's engine before the bridge's own, so the counter gives the fault to
    // the shared device alone. "barge" is what makes the session use that one.
    make([n = 0](fakes::NullAudioDevice& d) mutable {
        if (n++ == 0) d.outputError = platform::AudioError{"pa", 1, "Connection refused"};
    });
    start("live", {{"barge", true}});
    // The page gets a general error text here, not the device's own "Connection refused".
    EXPECT_EQ(log(), (Log{"info", "error:麦克风打不开：The operation couldn’t be completed. (evra.speech error 1.)"}));
    EXPECT_FALSE(bridge->running());
    EXPECT_TRUE(bridge->barge());
    shared->outputError.reset();
    start("live", {{"barge", true}});
    EXPECT_EQ(log(), (Log{"info", "state:on"}));
}

// ---------------------------------------------------------------------------------------
// The capture tap

TEST_F(Session, StereoInputReachesTheRecogniserAsChannelZero) {
    make([](fakes::NullAudioDevice& d) { d.input = {44100, 2, platform::SampleType::Float32, true}; });
    start("hold");
    EXPECT_EQ(events().at(0)["mic"], "2 声道 44100 Hz");
    std::vector<float> in;
    // 2048 stereo frames are 4096 interleaved samples, expected as two mono buffers of 1024
    // frames.
    for (int i = 0; i < 2048; ++i) {
        in.push_back(float(i % 100) / 1000.0f);  // left
        in.push_back(0.9f);                      // right: never mixed in
    }
    own->push(in);
    auto chunk = recognizers.lastTask()->request->take(0);
    ASSERT_EQ(chunk.buffers.size(), 2u);
    for (size_t b = 0; b < 2; ++b) {
        const auto& buf = *chunk.buffers[b];
        EXPECT_EQ(buf.format(), platform::AudioFormat::standard(44100, 1));
        ASSERT_EQ(buf.frameLength(), 1024u);
        // The index runs on across the buffers: the first sample of buffer 1 is frame 1024, so
        // 1024 % 100 = 24 gives 0.024. The left channel stays below 0.1, so any share of the right
        // one's 0.9 would stand out.
        for (uint32_t i = 0; i < 1024; ++i) ASSERT_FLOAT_EQ(buf.floatChannel(0)[i], float((b * 1024 + i) % 100) / 1000.0f);
    }
}

TEST_F(Session, MonoInputIsPassedOnUnchanged) {
    start("hold");
    own->push(frames(*own, 1024, 0.25f));
    auto chunk = recognizers.lastTask()->request->take(0);
    ASSERT_EQ(chunk.buffers.size(), 1u);
    EXPECT_EQ(chunk.buffers[0]->format(), platform::AudioFormat::standard(48000, 1));
    EXPECT_EQ(chunk.buffers[0]->frameLength(), 1024u);
    EXPECT_FLOAT_EQ(chunk.buffers[0]->floatChannel(0)[7], 0.25f);
}

TEST(Peak, LooksAtEveryFourthSampleOfTheFirstChannel) {
    voice::SpeechBridge::Peak peak;
    auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(16000, 2), 16);
    b->setFrameLength(16);
    for (uint32_t i = 0; i < 16; ++i) {
        // Zeros sit at 0, 4, 8 and 12 and 0.9 everywhere between, with 1.0 on the second channel.
        // A peak of 0 therefore proves that neither the samples between nor the other channel were
        // read.
        b->floatChannel(0)[i] = (i % 4 == 0) ? 0.0f : 0.9f;
        b->floatChannel(1)[i] = 1.0f;
    }
    peak.update(*b);
    EXPECT_EQ(peak.v.load(), 0.0f);
    // Index 8 is one of the samples read. The peak is taken from the magnitude, so -0.5 gives 0.5.
    b->floatChannel(0)[8] = -0.5f;
    peak.update(*b);
    EXPECT_EQ(peak.v.load(), 0.5f);
    b->floatChannel(0)[8] = 0.1f;
    peak.update(*b);
    EXPECT_EQ(peak.v.load(), 0.5f);  // only ever raised
    // A 16-bit integer buffer leaves the peak alone, even with a full-scale sample at index 0,
    // which would be read in a float buffer.
    auto ints = platform::PcmBuffer::make({16000, 1, platform::SampleType::Int16, true}, 4);
    ints->setFrameLength(4);
    ints->setSample(0, 0, 1.0f);
    peak.update(*ints);
    EXPECT_EQ(peak.v.load(), 0.5f);
}

}  // namespace
}  // namespace wenmar::speechtest

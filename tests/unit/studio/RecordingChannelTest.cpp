// The recording commands as the page sends them on the "studio" channel.
#include "fakes/FakeMedia.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSpeech.h"
#include "fakes/NullAudioDevice.h"
#include "studio/StudioBridge.h"
#include "studio/StudioRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace wenmar;

namespace {

// Runs the real bridge and its recorder on fakes. Messages go in through `onMessage`, and answers
// come out as scripts run in the fake web view.
struct Channel : ::testing::Test {
    Channel() {
        fp.platform.audioFiles = &files;
        fp.platform.composer = &composer;
        fp.platform.permissions = &permissions;
        fp.platform.audio = &engines;
        bridge = std::make_shared<studio::StudioBridge>(fp.platform);
        bridge->setWebView(web);
        bridge->recorder().setTempFolder(fp.dir.path());
    }
    // Runs the posted work, then returns the messages sent since the last call as JSON, leaving
    // the script list empty.
    std::vector<base::Json> sent() {
        fp.loop.drain();
        std::vector<base::Json> out;
        const std::string head = "window.__studio && window.__studio.on(";
        for (const auto& s : web->scripts) {
            EXPECT_EQ(s.rfind(head, 0), 0u) << s;
            // Cuts off the call's head and the one closing bracket, which leaves the JSON
            // argument.
            out.push_back(*base::parseJson(s.substr(head.size(), s.size() - head.size() - 1)));
        }
        web->scripts.clear();
        return out;
    }
    fakes::FakePlatform fp;
    fakes::FakeAudioFileWriterFactory files;
    fakes::FakeMediaComposer composer;
    fakes::FakePermissions permissions;
    fakes::FakeAudioEngineFactory engines;
    std::shared_ptr<fakes::FakeWebView> web = std::make_shared<fakes::FakeWebView>();
    std::shared_ptr<studio::StudioBridge> bridge;
};

}  // namespace

TEST_F(Channel, FieldsOfRecStartFallBackAsThePageExpects) {
    struct Case {
        base::Json body;
        long long id;
        bool microphone;
    };
    // An `id` counts only when it is a whole number that is held exactly: 2.5 and "9" give 0,
    // while 2^53 passes even as a floating-point value. Only the exact text "read" goes without
    // the microphone; a missing mode, a number or "READ" all ask for it.
    const Case cases[] = {
        {{{"cmd", "rec_start"}, {"id", 5}, {"mode", "read"}}, 5, false},
        {{{"cmd", "rec_start"}, {"mode", "read"}}, 0, false},
        {{{"cmd", "rec_start"}, {"id", 2.5}, {"mode", "read"}}, 0, false},
        // What JSON.stringify(2**63) gives, and the largest unsigned: not held exactly, so 0.
        {*base::parseJson(R"({"cmd":"rec_start","id":9223372036854776000,"mode":"read"})"), 0, false},
        {*base::parseJson(R"({"cmd":"rec_start","id":18446744073709551615,"mode":"read"})"), 0, false},
        {{{"cmd", "rec_start"}, {"id", 9007199254740992.0}, {"mode", "read"}}, 9007199254740992, false},
        {{{"cmd", "rec_start"}, {"id", "9"}}, 0, true},
        {{{"cmd", "rec_start"}, {"id", 4}, {"mode", 1}}, 4, true},
        {{{"cmd", "rec_start"}, {"id", 6}, {"mode", "READ"}}, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        int asked = permissions.microphoneAsked;
        bridge->onMessage(c.body);
        EXPECT_EQ(sent(), (std::vector<base::Json>{{{"type", "reply"}, {"id", c.id}, {"ok", true}}}));
        // The fake's counter runs on through all cases, so the difference is compared.
        EXPECT_EQ(permissions.microphoneAsked - asked, c.microphone ? 1 : 0);
    }
    bridge->onMessage({{"cmd", "rec_cancel"}});
    EXPECT_TRUE(sent().empty());
}

TEST_F(Channel, ChunksThatAreNotTextAndStopsWithoutARecording) {
    // A chunk with nothing open is dropped without a word; only the stop after it is answered.
    bridge->onMessage({{"cmd", "rec_chunk"}, {"data", "YWJj"}});
    bridge->onMessage({{"cmd", "rec_stop"}});
    EXPECT_EQ(sent(), (std::vector<base::Json>{{{"type", "error"}, {"message", "没有录到画面"}}}));

    // Atomic because the merge thread writes it and the test thread reads it. The -1 tells "never
    // merged" apart from an empty picture of 0 bytes.
    std::atomic<long long> videoBytes{-1};  // looked at when merged: the saved movie leaves no temporary
    composer.onCombine = [&](const platform::MergeRequest& r) { videoBytes = (long long)std::filesystem::file_size(r.video); };
    bridge->onMessage({{"cmd", "rec_start"}, {"id", 1}, {"mode", "read"}});
    // A number and a missing field must add nothing, and must not break the recording either.
    bridge->onMessage({{"cmd", "rec_chunk"}, {"data", 12}});
    bridge->onMessage({{"cmd", "rec_chunk"}});
    bridge->onMessage({{"cmd", "rec_began"}});
    bridge->onMessage({{"cmd", "rec_stop"}});
    // The reply at once; the save's answer once the merge, on its own thread, is done.
    std::vector<base::Json> got;
    // Waits at most 500 rounds of 5 ms, about 2.5 s. Each `sent()` call empties the list, so the
    // messages are gathered in `got`.
    for (int i = 0; i < 500 && got.size() < 2; ++i) {
        for (auto& m : sent()) got.push_back(std::move(m));
        if (got.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (base::Json{{"type", "reply"}, {"id", 1}, {"ok", true}}));
    EXPECT_EQ(got[1].value("type", ""), "saved") << got[1].dump();
    ASSERT_EQ(composer.requests.size(), 1u);
    EXPECT_EQ(videoBytes.load(), 0) << "nothing was appended";
}

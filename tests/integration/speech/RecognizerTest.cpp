// The Linux recognizer layer on real engines: pocketsphinx with Debian's US English
// model, sherpa-onnx's streaming recognizer with a model folder.
#include "SpeechAudio.h"
#include "fakes/FakePlatform.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "platform/speech/linux/PocketSphinxEngine.h"
#include "platform/speech/linux/StreamingRecognitionTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace wenmar::speechtest {
namespace {

namespace fs = std::filesystem;
using platform::SpeechAudioBufferRecognitionRequest;

// What a task reported, gathered across its thread.
struct Collected {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::SpeechRecognitionResult> results;
    std::vector<platform::SpeechRecognitionError> errors;
    std::thread::id thread;

    platform::SpeechResultHandler handler() {
        return [this](std::optional<platform::SpeechRecognitionResult> r,
                      std::optional<platform::SpeechRecognitionError> e) {
            std::lock_guard lock(mu);
            thread = std::this_thread::get_id();
            if (r) results.push_back(*r);
            if (e) errors.push_back(*e);
            cv.notify_all();
        };
    }
    bool waitDone(double seconds) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            return !errors.empty() || (!results.empty() && results.back().isFinal);
        });
    }
};

// Appends a wave to a request in tap-sized buffers, as the capture tap would.
void feed(SpeechAudioBufferRecognitionRequest& request, const Wave& w) {
    const uint32_t block = 1024;
    const size_t frames = w.samples.size() / w.channels;
    for (size_t at = 0; at < frames; at += block) {
        const uint32_t n = uint32_t(std::min<size_t>(block, frames - at));
        auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(w.rate, 1), n);
        b->setFrameLength(n);
        for (uint32_t i = 0; i < n; ++i) b->floatChannel(0)[i] = w.samples[(at + i) * w.channels];
        request.append(std::move(b));
    }
}

Wave silence(double rate, double seconds) {
    Wave w;
    w.rate = rate;
    w.channels = 1;
    w.samples.assign(size_t(rate * seconds), 0.0f);
    return w;
}

class Recognizers : public ::testing::Test {
protected:
    fakes::TempDir dir;
    std::unique_ptr<platform::SpeechRecognizers> make() {
        return platform::linux_::makeSpeechRecognizers(std::vector<fs::path>{dir / "user", dir / "app"});
    }
};

TEST_F(Recognizers, LanguagesAndTheirOnDeviceSupport) {
    auto r = make();
    auto en = r->recognizer("en-US");
    ASSERT_TRUE(en);
    EXPECT_TRUE(en->supportsOnDeviceRecognition());
    EXPECT_TRUE(en->isAvailable());
    EXPECT_TRUE(r->recognizer("en_us")->supportsOnDeviceRecognition());
    auto supported = r->supportedLocales();
    EXPECT_NE(std::find(supported.begin(), supported.end(), "en-US"), supported.end());

    // A language without a model: a recognizer that cannot recognise on the device.
    auto zh = r->recognizer("zh-CN");
    ASSERT_TRUE(zh);
    EXPECT_FALSE(zh->supportsOnDeviceRecognition());
    Collected c;
    auto task = zh->recognitionTask(std::make_shared<SpeechAudioBufferRecognitionRequest>(), c.handler());
    ASSERT_TRUE(c.waitDone(5));
    EXPECT_EQ(c.errors.size(), 1u);

    EXPECT_FALSE(r->recognizer(""));
    EXPECT_FALSE(r->recognizer("../../etc"));
    EXPECT_FALSE(r->recognizer("zh CN"));
}

TEST_F(Recognizers, LanguageTagsFromThePage) {
    auto r = make();
    for (const char* tag : {"en", "en-US", "zh_Hant_TW", "de-1996", "sgn-BE-FR", "abcdefgh-12345678"})
        EXPECT_TRUE(r->recognizer(tag)) << tag;
    for (const char* tag : {"e", "1en", "en-", "-en", "en--US", "abcdefghi", "en-123456789", "en US", "en-ü"})
        EXPECT_FALSE(r->recognizer(tag)) << tag;
    // A very long tag is refused at once, without a check whose depth grows with it.
    std::string hostile = "en";
    while (hostile.size() < 300000) hostile += "-a";
    EXPECT_FALSE(r->recognizer(hostile));
    std::string longButWellFormed = "en";
    while (longButWellFormed.size() < 70) longButWellFormed += "-abc";
    EXPECT_FALSE(r->recognizer(longButWellFormed));
}

TEST_F(Recognizers, ModelFoldersDecideTheLanguages) {
    // A folder is a language when it holds a streaming model; the user's folder comes first.
    fs::create_directories(dir / "user" / "zh-CN");
    std::ofstream(dir / "user" / "zh-CN" / "tokens.txt") << "<blk> 0\n";
    std::ofstream(dir / "user" / "zh-CN" / "model.int8.onnx") << "not a model";
    fs::create_directories(dir / "app" / "zh_cn");
    std::ofstream(dir / "app" / "zh_cn" / "tokens.txt") << "<blk> 0\n";
    std::ofstream(dir / "app" / "zh_cn" / "model.onnx") << "x";
    fs::create_directories(dir / "app" / "fr-FR");  // no model in it
    std::ofstream(dir / "app" / "fr-FR" / "tokens.txt") << "x";
    fs::create_directories(dir / "app" / "ko-KR");
    std::ofstream(dir / "app" / "ko-KR" / "tokens.txt") << "x";
    std::ofstream(dir / "app" / "ko-KR" / "encoder.onnx") << "x";
    std::ofstream(dir / "app" / "ko-KR" / "decoder.onnx") << "x";
    auto r = make();
    auto supported = r->supportedLocales();
    std::sort(supported.begin(), supported.end());
    EXPECT_EQ(supported, (std::vector<std::string>{"en-US", "ko-KR", "zh-CN"}));
    EXPECT_TRUE(r->recognizer("zh-CN")->supportsOnDeviceRecognition());
    EXPECT_FALSE(r->recognizer("fr-FR")->supportsOnDeviceRecognition());

    // A damaged model gives the session an error; the process lives on.
    Collected c;
    auto task = r->recognizer("zh-CN")->recognitionTask(std::make_shared<SpeechAudioBufferRecognitionRequest>(),
                                                        c.handler());
    ASSERT_TRUE(c.waitDone(20));
    EXPECT_EQ(c.errors.size(), 1u);
}

TEST_F(Recognizers, PocketSphinxHearsASpokenSentence) {
    const std::string sentence = "what time is it";
    auto w = speak(sentence, dir / "s.wav");
    if (!w) GTEST_SKIP() << "neither espeak-ng nor flite could speak";
    auto en = make()->recognizer("en-US");
    ASSERT_TRUE(en && en->supportsOnDeviceRecognition());

    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    request->requiresOnDeviceRecognition = true;
    Collected c;
    auto task = en->recognitionTask(request, c.handler());
    feed(*request, silence(w->rate, 0.3));
    feed(*request, *w);
    feed(*request, silence(w->rate, 0.5));
    // Partial results come while the audio is still open.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(c.mu);
            if (!c.results.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        std::lock_guard lock(c.mu);
        ASSERT_FALSE(c.results.empty()) << "no partial result";
        EXPECT_FALSE(c.results.front().isFinal);
        EXPECT_NE(c.thread, std::this_thread::get_id());
    }
    request->endAudio();
    ASSERT_TRUE(c.waitDone(20));
    std::lock_guard lock(c.mu);
    ASSERT_TRUE(c.errors.empty()) << c.errors.front().description;
    const auto& final = c.results.back();
    EXPECT_TRUE(final.isFinal);
    EXPECT_GE(wordsHeard(final.bestTranscription, sentence), 3u) << final.bestTranscription;
}

TEST_F(Recognizers, CancelledTaskReportsNothingMore) {
    auto w = speak("good morning to you", dir / "s.wav");
    if (!w) GTEST_SKIP() << "neither espeak-ng nor flite could speak";
    auto en = make()->recognizer("en-US");
    auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
    Collected c;
    auto task = en->recognitionTask(request, c.handler());
    task->cancel();
    const size_t before = [&] {
        std::lock_guard lock(c.mu);
        return c.results.size() + c.errors.size();
    }();
    feed(*request, *w);
    request->endAudio();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard lock(c.mu);
    EXPECT_EQ(c.results.size() + c.errors.size(), before);
}

// Start/stop storms: a task cancelled before its thread runs loads no decoder (25-30 MB
// and a core each), and the engine keeps no more than two idle ones.
TEST_F(Recognizers, StormsLoadNoDecoderForNothingAndKeepTwoIdle) {
    std::atomic<int> loads{0};
    std::vector<std::shared_ptr<platform::linux_::StreamingRecognitionTask>> tasks;
    for (int i = 0; i < 50; ++i) {
        auto task = platform::linux_::StreamingRecognitionTask::start(
            std::make_shared<SpeechAudioBufferRecognitionRequest>(), {},
            [&loads](std::string&, const std::function<bool()>&) -> std::unique_ptr<platform::linux_::UtteranceDecoder> {
                ++loads;
                return nullptr;
            });
        task->cancel();
        tasks.push_back(task);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(loads.load(), 10) << "of 50 tasks cancelled at once";

    auto engine = std::make_shared<platform::linux_::PocketSphinxEngine>(platform::linux_::PocketSphinxEngine::defaultModelFolder());
    if (!engine->isInstalled()) GTEST_SKIP() << "pocketsphinx-en-us is needed";
    std::vector<std::unique_ptr<platform::linux_::UtteranceDecoder>> live;
    std::string error;
    for (int i = 0; i < 4; ++i) {
        live.push_back(engine->makeDecoder(error));
        ASSERT_TRUE(live.back()) << error;
    }
    live.clear();
    EXPECT_EQ(engine->idleDecoders(), 2u);
    // A loader whose task was cancelled while it waited for its turn gives none.
    live.push_back(engine->makeDecoder(error));
    live.push_back(engine->makeDecoder(error));
    EXPECT_FALSE(engine->makeDecoder(error, [] { return true; }));
    EXPECT_TRUE(error.empty()) << error;
}

// The real sherpa-onnx online recognizer on a tiny generated model that reads loud
// frames as "yes": what matters is that our declarations drive the library right.
TEST_F(Recognizers, SherpaStreamingModelFolder) {
    const fs::path folder = dir / "user" / "en-GB";
    const std::string script = "/usr/bin/python3 '" WENMAR_SOURCE_DIR "/tests/fixtures/make_streaming_ctc.py' '" +
                             folder.string() + "' >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) GTEST_SKIP() << "python3 with onnx is needed to make the model";
    auto w = speak("yes", dir / "s.wav");
    if (!w) GTEST_SKIP() << "neither flite nor espeak-ng could speak";
    auto r = make();
    auto en = r->recognizer("en-GB");
    ASSERT_TRUE(en && en->supportsOnDeviceRecognition() && en->isAvailable());

    for (int round = 0; round < 2; ++round) {  // the second utterance reuses the loaded model
        auto request = std::make_shared<SpeechAudioBufferRecognitionRequest>();
        Collected c;
        auto task = en->recognitionTask(request, c.handler());
        feed(*request, silence(w->rate, 0.5));
        feed(*request, *w);
        feed(*request, silence(w->rate, 0.5));
        feed(*request, *w);
        feed(*request, silence(w->rate, 0.5));
        for (int i = 0; i < 200; ++i) {  // a partial result while the audio is open
            {
                std::lock_guard lock(c.mu);
                if (!c.results.empty() || !c.errors.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        request->endAudio();
        ASSERT_TRUE(c.waitDone(20));
        std::lock_guard lock(c.mu);
        ASSERT_TRUE(c.errors.empty()) << c.errors.front().description;
        ASSERT_GE(c.results.size(), 2u);
        EXPECT_FALSE(c.results.front().isFinal);
        EXPECT_TRUE(c.results.back().isFinal);
        const auto words = asciiWords(c.results.back().bestTranscription);
        EXPECT_GE(words.size(), 2u) << c.results.back().bestTranscription;
        for (const auto& word : words) EXPECT_EQ(word, "yes");
    }
}

// A model of the wrong shape (here one without the streaming metadata, as an offline
// model has) makes the library end the process that loads it. The trial process takes
// that risk: the language counts as having no model, so listening gets one clear
// error instead of the end of the app, and a corrected folder is tried anew.
TEST_F(Recognizers, ModelOfTheWrongShapeCountsAsAbsent) {
    const fs::path bad = dir / "user" / "en-GB", good = dir / "user" / "de-DE";
    auto makeModel = [&](const fs::path& folder, bool metadata) {
        const std::string script = std::string("/usr/bin/python3 '" WENMAR_SOURCE_DIR
                                               "/tests/fixtures/make_streaming_ctc.py' ") +
                                   (metadata ? "" : "--no-metadata ") + "'" + folder.string() + "' >/dev/null 2>&1";
        return std::system(script.c_str()) == 0;
    };
    if (!makeModel(bad, false) || !makeModel(good, true)) GTEST_SKIP() << "python3 with onnx is needed";
    auto r = platform::linux_::makeSpeechRecognizers(std::vector<fs::path>{dir / "user"}, {}, WENMAR_ASR_TRIAL);

    auto supported = r->supportedLocales();
    EXPECT_EQ(std::count(supported.begin(), supported.end(), "en-GB"), 0);
    EXPECT_EQ(std::count(supported.begin(), supported.end(), "de-DE"), 1);
    auto gb = r->recognizer("en-GB");
    ASSERT_TRUE(gb);
    EXPECT_FALSE(gb->supportsOnDeviceRecognition());
    EXPECT_TRUE(r->recognizer("de-DE")->supportsOnDeviceRecognition());
    Collected c;
    auto task = gb->recognitionTask(std::make_shared<SpeechAudioBufferRecognitionRequest>(), c.handler());
    ASSERT_TRUE(c.waitDone(5));
    EXPECT_EQ(c.errors.size(), 1u);

    // The same folder with a usable model in it (new file times): tried again, and usable.
    fs::remove_all(bad);
    ASSERT_TRUE(makeModel(bad, true));
    fs::last_write_time(bad / "model.onnx", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(r->recognizer("en-GB")->supportsOnDeviceRecognition());
}

}  // namespace
}  // namespace wenmar::speechtest

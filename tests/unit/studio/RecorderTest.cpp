/*
 * Drives the studio recorder from outside, as a page would: start, base64 picture chunks, sound,
 * then stop or cancel, and checks the JSON messages it sends and the files it leaves. Time comes
 * from the fake platform's loop, which runs posted work only when drained, while the merge happens
 * on a real thread, so a test that stops a recording has to wait for the save's answer. Sound
 * arrives through a captured voice sink in "read" mode or a fake input device in "mirror" mode.
 * The last tests cover naming and moving a finished movie, and picking up recordings left by a
 * killed program.
 */
#include "fakes/FakeMedia.h"
#include "fakes/FakePlatform.h"
#include "fakes/FakeSpeech.h"
#include "fakes/NullAudioDevice.h"
#include "base/Base64.h"
#include "base/Files.h"
#include "studio/MovieSaver.h"
#include "studio/StudioRecorder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

using namespace wenmar;
namespace fs = std::filesystem;

namespace {

// The recorder's two callbacks write into this fixture: messages go to `sent` in order, and the
// voice sink is kept in `sink` so that a test can play the voice's part.
struct Rec : ::testing::Test {
    fakes::FakePlatform fp;
    fakes::FakeAudioFileWriterFactory files;
    fakes::FakeMediaComposer composer;
    fakes::FakePermissions permissions;
    fakes::FakeAudioEngineFactory engines;
    std::vector<base::Json> sent;
    // Holds whatever the recorder last handed over. Stopping the capture hands over an empty sink,
    // so an empty value after a start means the capture has ended.
    voice::CaptureSink sink;
    int captureCalls = 0;
    // When false, the voice callback refuses and leaves `sink` as it was.
    bool voicePresent = true;
    std::shared_ptr<studio::StudioRecorder> rec;

    void SetUp() override {
        fp.platform.audioFiles = &files;
        // Some tests count the sound file among the entries on disk, so the fake writer has to
        // leave a real one there.
        files.touchFiles = true;
        fp.platform.composer = &composer;
        fp.platform.permissions = &permissions;
        fp.platform.audio = &engines;
        rec = std::make_shared<studio::StudioRecorder>(
            fp.platform, [this](const base::Json& m) { sent.push_back(m); },
            [this](voice::CaptureSink s) {
                // Counted before the refusal below, so this covers refused calls and the stop's
                // empty sink as well as real starts.
                ++captureCalls;
                if (!voicePresent) return false;
                sink = std::move(s);
                return true;
            });
        fs::create_directories(fp.dir / "tmp");
        rec->setTempFolder(fp.dir / "tmp");
        rec->setMoviesFolder([this] { return fp.dir / "Videos" / "Wenmar"; });
    }
    // The recorder's callbacks and platform pointers lead back into this fixture, so it is let go
    // while all of that still exists.
    void TearDown() override { rec.reset(); }

    fs::path movies() const { return fp.dir / "Videos" / "Wenmar"; }
    // Folders count as entries too: a recording with a picture gives 2 (its folder and the
    // .video), and 3 once its sound file exists.
    std::vector<fs::path> tempEntries() const {
        std::vector<fs::path> out;
        for (auto& e : fs::recursive_directory_iterator(fp.dir / "tmp")) out.push_back(e.path());
        return out;
    }
    // Gives an empty path when there is no .video. Directory order is unspecified, so the answer
    // is definite only while a single one exists.
    fs::path videoFile() const {
        for (auto& p : tempEntries())
            if (p.extension() == ".video") return p;
        return {};
    }
    // Always sends well-formed base64; tests of the decoding itself call `recordChunk` directly.
    void chunk(const std::string& bytes) { rec->recordChunk(base::encodeBase64(bytes)); }
    // Runs posted work until `count` messages have come (the merge runs on its own thread).
    void waitFor(size_t count) {
        // At most 2000 rounds of 5 ms, so roughly ten seconds of real time before giving up.
        // `count` is the total in `sent` since it was last cleared, replies to starts included.
        for (int i = 0; i < 2000 && sent.size() < count; ++i) {
            fp.loop.drain();
            if (sent.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A fatal assertion leaves only this helper, and the calling test goes on; reading `sent`
        // with `at` then throws instead of reading past the end.
        ASSERT_GE(sent.size(), count);
    }
    // Plays one buffer of 4096 frames, about 85 ms at 48 kHz, stamped with the host time `at`.
    void feedSound(double at) {
        auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(48000, 1), 4096);
        b->setFrameLength(4096);
        ASSERT_TRUE(sink);
        sink(*b, platform::AudioTime{at, true, 0, 48000}, &sink);
    }
};

// Tests compare whole objects, so an unexpected extra field such as `message` fails them just as a
// wrong value does.
base::Json reply(long long id, bool ok) { return base::Json{{"type", "reply"}, {"id", id}, {"ok", ok}}; }
base::Json error(const std::string& m) { return base::Json{{"type", "error"}, {"message", m}}; }

}  // namespace

TEST_F(Rec, ReadModeRepliesAtOnceAndCapturesHerVoice) {
    rec->recordStart(7, "read");
    EXPECT_EQ(sent, std::vector<base::Json>{reply(7, true)});
    EXPECT_EQ(permissions.microphoneAsked, 0);
    // The sound file comes into being with the first sound, so without this buffer there would be
    // no writer to look at below.
    feedSound(fp.loop.now() + 0.1);
    rec->recordStop();
    EXPECT_FALSE(sink) << "the capture is stopped";
    EXPECT_TRUE(files.files.at(0)->finished);

    voicePresent = false;
    sent.clear();
    rec->recordStart(8, "read");
    EXPECT_EQ(sent.at(0), reply(8, true)) << "without the voice bridge it records without sound";
}

TEST_F(Rec, MicrophoneRepliesAfterTheAnswer) {
    struct Case {
        bool granted;
        uint32_t inputChannels;
        bool withMessage;
    };
    // Permission granted but zero input channels ends like a refusal: `ok` stays true and the
    // message tells the user the video has no sound.
    const Case cases[] = {{true, 1, false}, {false, 1, true}, {true, 0, true}};
    // No round closes its recording; the next start drops it, and the cancel after the loop ends
    // the last one.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.granted << " " << c.inputChannels);
        sent.clear();
        permissions.microphone = c.granted;
        engines.configure = [&](fakes::NullAudioDevice& d) { d.input.channels = c.inputChannels; };
        rec->recordStart(3, "mirror");
        EXPECT_TRUE(sent.empty()) << "the answer hops to the main queue first";
        fp.loop.drain();
        auto want = reply(3, true);
        if (c.withMessage) want["message"] = "没有麦克风权限，这段视频没有声音。";
        EXPECT_EQ(sent, std::vector<base::Json>{want});
    }
    rec->recordCancel();
}

TEST_F(Rec, TheMicrophoneFeedsTheTimeline) {
    rec->recordStart(1, "mirror");
    fp.loop.drain();
    auto* device = engines.last();
    ASSERT_TRUE(device && device->inputOpen);
    // One whole 4096-frame tap block, enough for sound to reach the file before the cancel.
    device->push(std::vector<float>(4096, 0.5f));
    // `device` must not be touched after this; the checks that follow read only the writer's
    // record.
    rec->recordCancel();  // the microphone engine goes with its device
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_EQ(files.files[0]->settings.sampleRate, 48000);
    EXPECT_TRUE(files.files[0]->finished);
}

TEST_F(Rec, AShortMicrophoneRecordingKeepsItsLastSoundAndRunsToTheStop) {
    // Ties the device's timestamps to the virtual clock, so the sound's times move together with
    // `advance` below.
    engines.configure = [this](fakes::NullAudioDevice& d) { d.clock = [this] { return fp.loop.now(); }; };
    rec->recordStart(1, "mirror");
    fp.loop.drain();
    auto* device = engines.last();
    ASSERT_TRUE(device && device->inputOpen);
    // 0.97 s in 10 ms pieces: eleven whole tap blocks and 1504 frames of a twelfth.
    for (int i = 0; i < 97; ++i) {
        fp.loop.advance(0.01);
        // 480 frames are 10 ms at 48 kHz, matching the step of the clock.
        device->push(std::vector<float>(480, 0.5f));
    }
    // No sound comes in these last 60 ms, so the file has to be filled up to the stop: 0.97 s +
    // 0.06 s = 1.03 s, or 49440 frames.
    fp.loop.advance(0.06);
    rec->recordStop();
    waitFor(1);
    ASSERT_EQ(files.files.size(), 1u);
    const auto& f = *files.files[0];
    EXPECT_EQ(f.frames(), 49440) << "1.03 s: to the stop";
    int64_t sound = 0;
    // The pushed samples are all 0.5, so a zero can only be filling: 49440 - 46560 leaves 2880
    // silent frames, which is the 60 ms.
    for (float v : f.samples) sound += v != 0.0f;
    EXPECT_EQ(sound, 97 * 480) << "every frame the microphone heard, the last block's rest too";
}

TEST_F(Rec, OnlyTheCurrentRecordingHearsItsMicrophoneAnswer) {
    rec->recordStart(1, "mirror");
    // The second start replaces the first while its microphone answer is still queued. When the
    // drain delivers both answers, the first belongs to a dropped recording and must neither reply
    // nor open a device.
    rec->recordStart(2, "mirror");
    fp.loop.drain();
    EXPECT_EQ(sent, std::vector<base::Json>{reply(2, true)});

    sent.clear();
    rec->recordStart(3, "mirror");
    rec->recordStop();  // before the answer
    fp.loop.drain();
    waitFor(1);
    // No chunk was sent, yet an open recording still goes through the merge and ends as saved;
    // only a stop with nothing open is an error.
    EXPECT_EQ(sent.at(0).value("type", ""), "saved");
    EXPECT_EQ(sent.size(), 1u) << "no reply for the stopped recording";
    // The one device belongs to recording 2, from the first half of the test.
    EXPECT_EQ(engines.devices.size(), 1u) << "its microphone never started";
}

TEST_F(Rec, ChunksMustBeStrictBase64AndAnOpenRecording) {
    chunk("early");  // nothing open
    rec->recordStart(1, "read");
    // In order: a line break, missing padding, a space, the URL-safe alphabet, padding in the
    // middle, and nothing at all. Each must be dropped whole, adding no bytes, and the recording
    // must go on taking good chunks afterwards.
    const char* refused[] = {"YWJj\nZGVm", "YWJjZA", "YWJj ZA==", "-_8=", "YW=j", ""};
    for (const char* r : refused) rec->recordChunk(r);
    chunk("abc");
    rec->recordChunk("ZGVm");
    auto v = videoFile();
    // Read while the recording is still open: stored chunks must already be in the file, since a
    // killed program leaves only what was written.
    std::ifstream in(v, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got, "abcdef");
    struct stat st{};
    ASSERT_EQ(stat(v.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(v.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a private folder in the shared temporary folder";
    EXPECT_EQ(v.parent_path().parent_path(), fp.dir / "tmp");
    rec->recordCancel();
}

TEST_F(Rec, NoTemporaryFileNoRecording) {
    // This folder is never created, so the recorder cannot make its own folder inside it.
    rec->setTempFolder(fp.dir / "missing");
    rec->recordStart(4, "read");
    EXPECT_EQ(sent.at(0), (base::Json{{"type", "reply"}, {"id", 4}, {"ok", false}, {"message", "没法建立临时文件"}}));
    EXPECT_FALSE(rec->isOpen());
    EXPECT_EQ(captureCalls, 1) << "only the cancel's stop, no sink";
    rec->recordStop();
    EXPECT_EQ(sent.at(1), error("没有录到画面"));
}

TEST_F(Rec, CancelRemovesBothFilesAndNewStartsDropTheOld) {
    rec->recordStart(1, "read");
    chunk("picture");
    feedSound(fp.loop.now() + 0.01);
    rec->recordStart(2, "read");
    // The dropped recording sends no message of its own; the page sees just the two replies.
    EXPECT_EQ(sent, (std::vector<base::Json>{reply(1, true), reply(2, true)}));
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_TRUE(files.files[0]->finished);
    auto entries = tempEntries();
    EXPECT_EQ(entries.size(), 2u) << "only the new recording's folder and picture";
    feedSound(fp.loop.now() + 0.01);
    EXPECT_EQ(tempEntries().size(), 3u) << "and its sound file";
    rec->recordCancel();
    EXPECT_TRUE(tempEntries().empty());
    rec->recordCancel();  // nothing open: nothing happens
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(Rec, StopMergesWithTheOffsetAndSavesUnderAFreeName) {
    rec->recordStart(1, "read");
    chunk("movie-1");
    fp.loop.advance(0.8);
    // The picture is reported to begin 0.8 s after `recordStart`. That delay becomes the merge
    // offset, lining the sound up with the picture; without this call the offset is 0, as for the
    // second movie below.
    rec->recordBegan();
    feedSound(fp.loop.now());
    rec->recordStop();
    waitFor(2);
    ASSERT_EQ(composer.requests.size(), 1u);
    EXPECT_DOUBLE_EQ(composer.requests[0].offset, 0.8);
    ASSERT_TRUE(composer.requests[0].audio);
    // Chunks are collected in a .video file, but the composer gets the picture under an .mp4 name.
    EXPECT_EQ(composer.requests[0].video.extension(), ".mp4");

    std::string name = studio::MovieSaver::fileName(fp.loop.wallNow());
    EXPECT_EQ(sent.at(1), (base::Json{{"type", "saved"}, {"where", "movies"}, {"name", name}}));
    EXPECT_EQ(fp.workspace.revealed, std::vector<std::string>{(movies() / name).string()});

    // Same second again: a second name; the first file is untouched.
    rec->recordStart(2, "mirror");
    fp.loop.drain();
    chunk("movie-2");
    rec->recordStop();
    // `sent` is not cleared here, so the total is two replies and two saves.
    waitFor(4);
    // The number goes before the extension, so the file keeps its type.
    std::string second = fs::path(name).stem().string() + " 2.mp4";
    EXPECT_EQ(sent.at(3).value("name", ""), second);
    EXPECT_FALSE(composer.requests[1].audio) << "no sound reached the file: merged without it";
    EXPECT_DOUBLE_EQ(composer.requests[1].offset, 0.0);
    EXPECT_EQ(base::readWhole(movies() / name)->str(), "movie-1");
    EXPECT_EQ(base::readWhole(movies() / second)->str(), "movie-2");
    EXPECT_TRUE(tempEntries().empty()) << "inputs and folders are gone";
}

TEST_F(Rec, StopFailuresSayWhatWentWrong) {
    rec->recordStop();
    EXPECT_EQ(sent.at(0), error("没有录到画面"));
    using Kind = platform::MergeFailure::Kind;
    struct Case {
        platform::MergeFailure failure;
        std::string message;
    };
    // A failure's own text is passed on when it has one. An empty text falls back to the general
    // message, and a missing picture has a message of its own.
    const Case cases[] = {{{Kind::NoPicture, ""}, "录到的画面读不出来"},
                          {{Kind::Failed, ""}, "合成视频失败"},
                          {{Kind::Platform, "Invalid data found when processing input"},
                           "Invalid data found when processing input"},
                          {{Kind::Platform, ""}, "合成视频失败"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        sent.clear();
        composer.failure = c.failure;
        rec->recordStart(1, "read");
        chunk("x");
        feedSound(fp.loop.now());
        rec->recordStop();
        // The reply to the start, then the merge's error.
        waitFor(2);
        EXPECT_EQ(sent.at(1), error(c.message));
        EXPECT_TRUE(tempEntries().empty()) << "picture and sound are removed after the merge";
        rec->recordStop();
        EXPECT_EQ(sent.at(2), error("没有录到画面")) << "stop twice";
    }
}

TEST_F(Rec, AFailedSaveKeepsTheMovieAndSaysWhere) {
    fs::create_directories(fp.dir / "Videos");
    // A plain file at this path makes it impossible to create the movies folder, so the merge
    // succeeds and only the save fails.
    std::ofstream(fp.dir / "Videos" / "Wenmar") << "a file where the folder should be";
    rec->recordStart(1, "read");
    chunk("only copy");
    rec->recordStop();
    waitFor(2);
    std::string message = sent.at(1).value("message", "");
    EXPECT_EQ(sent.at(1).value("type", ""), "error");
    auto kept = tempEntries();
    // Here the merged movie has to survive in the temporary folder, unlike after a failed merge,
    // and the error must name its full path so the user can find it.
    auto movie = std::find_if(kept.begin(), kept.end(), [](const fs::path& p) { return p.extension() == ".mp4"; });
    ASSERT_NE(movie, kept.end());
    EXPECT_NE(message.find(movie->string()), std::string::npos) << message;
    EXPECT_EQ(base::readWhole(*movie)->str(), "only copy");
    EXPECT_TRUE(fp.workspace.revealed.empty());
}

TEST_F(Rec, AChunkThatCannotBeStoredBreaksTheRecording) {
    rec->recordStart(1, "read");
    chunk("first");
    // A full disk, as the file sees it: no byte past this size can be stored.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // "first" took 5 of the 8 bytes, so the 12 bytes of the next chunk cannot all be stored. Only
    // the soft limit is lowered, because a lowered hard limit could not be raised again without
    // privileges.
    small.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &small);
    chunk("does not fit");
    // The limit holds for the whole process, so it is put back before anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    // There is room for this chunk again, but the recording stays broken: bytes appended after a
    // gap would not make a readable picture.
    chunk("more");
    rec->recordStop();
    // There is no wait here: without a merge, the error is already sent when `recordStop` returns.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].value("type", ""), "error");
    EXPECT_FALSE(sent[1].value("message", "").empty());
    EXPECT_TRUE(composer.requests.empty()) << "a damaged picture is not merged";
    EXPECT_TRUE(tempEntries().empty());
}

TEST(MovieSaver, FileNameUsesLocalTime) {
    // The expected name depends on the time zone, so it is fixed first; `tzset` makes the C
    // library read the new value. The .25 s in the argument must be dropped from the name.
    setenv("TZ", "UTC", 1);
    tzset();
    // 15:43:09 on 19 December 2026, UTC.
    EXPECT_EQ(studio::MovieSaver::fileName(1797694989.25), "Wenmar 2026-12-19 15.43.09.mp4");
}

TEST(MovieSaver, SavesAcrossFileSystemsWithoutReplacing) {
    // The shared memory file system is another file system than the test's folder.
    fakes::TempDir dir;
    fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm)) GTEST_SKIP() << "no second file system";
    // The process id keeps test runs at the same time from sharing this file.
    auto movie = shm / ("wenmar-saver-" + std::to_string(getpid()) + ".mp4");
    std::ofstream(movie) << "bytes";
    // Takes the wanted name, so the save has to choose the next one and leave these bytes alone.
    std::ofstream(dir / "Wenmar a.mp4") << "old";
    auto r = studio::MovieSaver::save(movie, dir.path(), "Wenmar a.mp4");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.saved, dir / "Wenmar a 2.mp4");
    // A rename cannot cross file systems, so the bytes have to be copied and the source removed
    // afterwards.
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_EQ(base::readWhole(r.saved)->str(), "bytes");
    EXPECT_EQ(base::readWhole(dir / "Wenmar a.mp4")->str(), "old");
    size_t count = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++count;
    EXPECT_EQ(count, 2u) << "no temporary copy left behind";
}

TEST_F(Rec, LeftoversOfAKilledRecordingAreSavedAndOnlyThose) {
    auto tmp = fp.dir / "tmp";
    // Builds one leftover folder. The mode is set explicitly at the end because the umask would
    // otherwise have a say in it.
    auto make = [&](const std::string& name, mode_t mode, std::vector<std::pair<std::string, std::string>> files) {
        auto d = tmp / name;
        fs::create_directories(d);
        for (auto& [file, bytes] : files) std::ofstream(d / file, std::ios::binary) << bytes;
        fs::permissions(d, fs::perms(mode));
        return d;
    };
    // A complete leftover: owner-only folder, picture, sound and the stored start of the picture,
    // which must come back as the merge offset of 0.8.
    auto killed = make("wenmar-studio-A", 0700, {{"wenmar-studio-A.video", "picture"}, {"wenmar-studio-A.m4a", "sound"},
                                                  {"began", "0.8"}});
    auto empty = make("wenmar-studio-B", 0700, {{"wenmar-studio-B.m4a", ""}});
    // Has a picture like the first, but others may read the folder; a recorder makes its folders
    // 0700, so this one must stay untouched.
    auto open = make("wenmar-studio-C", 0755, {{"wenmar-studio-C.video", "not ours to judge"}});
    auto kept = make("wenmar-studio-D", 0700, {{"Wenmar-1.mp4", "a movie whose save failed"}});
    // A recording still open in another program holds its lock.
    rec->recordStart(1, "read");
    chunk("live");
    // Stands in for a second program on the same temporary folder. It has no voice capture, and
    // its messages are discarded.
    auto other = std::make_shared<studio::StudioRecorder>(fp.platform, [](const base::Json&) {}, nullptr);
    other->setTempFolder(tmp);
    other->setMoviesFolder([this] { return movies(); });
    other->recoverLeftovers();
    // Recovery runs on that worker, so after this line its results can be checked without waiting.
    other.reset();  // waits for its worker

    ASSERT_EQ(composer.requests.size(), 1u);
    EXPECT_EQ(composer.requests[0].video, killed / "wenmar-studio-A.mp4");
    EXPECT_EQ(composer.requests[0].audio, killed / "wenmar-studio-A.m4a");
    EXPECT_DOUBLE_EQ(composer.requests[0].offset, 0.8);
    std::vector<fs::path> saved{fs::directory_iterator(movies()), fs::directory_iterator()};
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(base::readWhole(saved[0])->str(), "picture");
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(empty)) << "nothing usable";
    EXPECT_TRUE(fs::exists(open / "wenmar-studio-C.video"));
    EXPECT_TRUE(fs::exists(kept / "Wenmar-1.mp4"));
    EXPECT_TRUE(rec->isOpen());
    EXPECT_TRUE(fs::exists(videoFile())) << "the open recording is left alone";
    EXPECT_TRUE(sent.size() <= 1u) << "the page hears nothing of it";
}

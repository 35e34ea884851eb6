// The recording's media path on the real FFmpeg libraries: the audio file of the timeline,
// the merge and the save.
#include "fakes/FakeMedia.h"
#include "fakes/FakePlatform.h"
#include "base/Base64.h"
#include "base/Files.h"
#include "platform/media/linux/LinuxMedia.h"
#include "studio/StudioAudio.h"
#include "studio/StudioRecorder.h"
#include "MediaProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace wenmar;
namespace fs = std::filesystem;

namespace {

using namespace wenmar::mediatest;
// A double, so dividing a frame count by it keeps the fraction: 4096 / kRate is about 0.0853 s.
constexpr double kRate = 48000;

// A sound timeline as the capture would give it: silence in 4096-frame buffers, with one
// click at `click` seconds after the recording's start.
void writeClickTrack(studio::StudioAudio& audio, double start, double seconds, double click) {
    auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(kRate, 2), 4096);
    // A click at 0.25 s is frame 12000, which falls in the third buffer (8192 to 12287) at index
    // 3808. It lasts 48 frames, one millisecond.
    auto clickFrame = int64_t(click * kRate);
    // Only whole buffers are written, so the track runs past `seconds`: 2 s is 96000 frames, which
    // takes 24 buffers, or 98304 frames.
    for (int64_t at = 0; at < int64_t(seconds * kRate); at += 4096) {
        // The one buffer is used for every step, so the click must be wiped before the next.
        b->clear();
        for (int64_t i = 0; i < 4096; ++i)
            if (at + i >= clickFrame && at + i < clickFrame + 48) {
                b->setSample(uint32_t(i), 0, 0.9f);
                b->setSample(uint32_t(i), 1, 0.9f);
            }
        b->setFrameLength(4096);
        audio.write(*b, platform::AudioTime{start + double(at) / kRate, true, at, kRate});
    }
}

// gtest builds a new fixture for each test, so every test has its own folder. StudioAudio is given
// the loop and the writer factory by reference, hence the tests keep each StudioAudio in an inner
// block or otherwise within the fixture's life.
struct Media : ::testing::Test {
    fakes::TempDir dir;
    fakes::FakeLoop loop;
    std::unique_ptr<platform::AudioFileWriterFactory> files = platform::linux_::makeAudioFileWriterFactory();
    std::unique_ptr<platform::MediaComposer> composer = platform::linux_::makeMediaComposer();
};

}  // namespace

TEST_F(Media, TheAudioFileIsAacOfTheTimelineLength) {
    auto path = dir / "sound.m4a";
    {
        studio::StudioAudio audio(path, 5.0, *files, loop);
        // The buffers are stamped from 5.0, the same start the audio was given, so the click must
        // come out at 0.25 s in the file and not at 5.25 s.
        writeClickTrack(audio, 5.0, 2.0, 0.25);
        audio.finish();
        EXPECT_TRUE(audio.hasSound());
        // A buffer that arrives after finish() must do no harm: the file is probed below and must
        // still be whole.
        audio.write(*platform::PcmBuffer::make(platform::AudioFormat::standard(kRate, 2), 16), {5.1, true, 0, kRate});
    }
    auto p = probe(path);
    EXPECT_EQ(p.audio, AV_CODEC_ID_AAC);
    EXPECT_NEAR(p.audioEnd, 2.048 /* whole 4096-frame buffers */, 0.005);
    EXPECT_NEAR(p.firstLoud, 0.25, 0.010);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the recording.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string error;
    // The path still holds the file made above, so create must refuse it and say why in `error`.
    EXPECT_FALSE(files->create(path, {kRate, 2, 160000}, error)) << "an existing file is never replaced";
    EXPECT_FALSE(error.empty());
}

TEST_F(Media, MergeCopiesThePictureAndLinesTheSoundUp) {
    auto video = makeVideo(dir, 6, "h264", "page.mp4");
    auto sound = dir / "sound.m4a";
    {
        // finish() is not called here; leaving the block is what ends the file before the merge
        // reads it.
        studio::StudioAudio audio(sound, 0, *files, loop);
        // The picture began 0.8 s after the recording; the click is 1.3 s in: 0.5 s in the movie.
        writeClickTrack(audio, 0, 8.0, 1.3);
    }
    auto out = dir / "movie.mp4";
    // The 0.8 is how far into the sound the picture begins. The click moves from 1.3 s to 0.5 s,
    // and the 7.2 s of sound left after the offset are still longer than the 6 s picture, so the
    // end has to be cut too.
    auto failure = composer->combine({video, sound, 0.8, out});
    ASSERT_FALSE(failure) << failure->description;
    auto in = probe(video), p = probe(out);
    EXPECT_EQ(p.video, AV_CODEC_ID_H264);
    // Equal byte and packet counts show a plain copy, as a second encoding would hardly give the
    // same total.
    EXPECT_EQ(p.videoBytes, in.videoBytes) << "the picture is copied, not encoded again";
    EXPECT_EQ(p.videoPackets, in.videoPackets);
    EXPECT_EQ(p.audio, AV_CODEC_ID_AAC);
    EXPECT_NEAR(p.duration, 6.0, 0.04);
    EXPECT_NEAR(p.audioEnd, 6.0, 0.03) << "the sound is cut at the picture's end";
    EXPECT_NEAR(p.firstLoud, 0.5, 0.010);
    auto b = boxes(out);
    // Iterators into one vector compare by position, so the check below holds when moov stands
    // before mdat. A player can then start without reading to the end of the file.
    auto moov = std::find(b.begin(), b.end(), "moov"), mdat = std::find(b.begin(), b.end(), "mdat");
    ASSERT_NE(moov, b.end());
    EXPECT_LT(moov, mdat) << "the index comes first";
}

TEST_F(Media, ThePicturesOrientationGoesAlong) {
    auto video = makeVideo(dir, 1, "h264", "page.mp4");
    auto turned = dir / "turned.mp4";
    // The streams are copied, so the turn lives only in the container's metadata and not in the
    // pixels.
    ASSERT_TRUE(run("ffmpeg -nostdin -y -i '" + video.string() + "' -c copy -metadata:s:v:0 rotate=90 '" +
                    turned.string() + "'"));
    // Guards the comparison at the end: had ffmpeg written no display matrix, both rotations would
    // be 0 and the test would prove nothing.
    ASSERT_NE(probe(turned).rotation, 0.0);
    auto out = dir / "movie.mp4";
    ASSERT_FALSE(composer->combine({turned, std::nullopt, 0, out}));
    EXPECT_EQ(probe(out).rotation, probe(turned).rotation);
}

TEST_F(Media, SoundShorterThanTheOffsetOrMissingLeavesThePictureAlone) {
    auto video = makeVideo(dir, 2, "h264", "page.mp4");
    auto sound = dir / "short.m4a";
    {
        studio::StudioAudio audio(sound, 0, *files, loop);
        // Six buffers, about 0.51 s of sound, all of it before the 1.0 s offset used below, so
        // nothing is left to put under the picture.
        writeClickTrack(audio, 0, 0.5, 0.1);
    }
    for (auto audio : {std::optional<fs::path>(sound), std::optional<fs::path>()}) {
        auto out = dir / "movie.mp4";
        // The second round must not be judged by the movie of the first.
        fs::remove(out);
        ASSERT_FALSE(composer->combine({video, audio, 1.0, out}));
        auto p = probe(out);
        EXPECT_EQ(p.video, AV_CODEC_ID_H264);
        EXPECT_EQ(p.audio, AV_CODEC_ID_NONE);
    }
}

TEST_F(Media, APictureMp4CannotCarryIsEncodedAsH264) {
    auto video = makeVideo(dir, 1, "vp8", "page.webm");
    auto out = dir / "movie.mp4";
    auto failure = composer->combine({video, std::nullopt, 0, out});
    ASSERT_FALSE(failure) << failure->description;
    auto p = probe(out);
    EXPECT_EQ(p.video, AV_CODEC_ID_H264);
    // One second at 30 frames a second: encoding again must neither lose nor repeat a frame.
    EXPECT_EQ(p.videoPackets, 30);
    EXPECT_NEAR(p.duration, 1.0, 0.05);
}

TEST_F(Media, UnreadablePicturesFail) {
    std::ofstream(dir / "junk.mp4") << "not a movie at all";
    auto f = composer->combine({dir / "junk.mp4", std::nullopt, 0, dir / "out.mp4"});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, platform::MergeFailure::Kind::NoPicture);
    EXPECT_FALSE(f->description.empty()) << "FFmpeg's reason goes along";
    // A failed merge leaves no output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));

    // Unlike the junk above, this is a proper MP4 that opens well but holds only sound; it must be
    // reported as the same kind of failure.
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" +
                    (dir / "sound.mp4").string() + "'"));
    f = composer->combine({dir / "sound.mp4", std::nullopt, 0, dir / "out.mp4"});
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, platform::MergeFailure::Kind::NoPicture);
}

namespace {
// The top-level boxes of a file with their offsets and sizes.
std::vector<std::pair<std::string, std::pair<size_t, size_t>>> boxSpans(const std::string& bytes) {
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> out;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        // Through uint8_t, because a plain char may be signed and a byte of 0x80 or more would
        // spread its sign over the whole size.
        auto u = [&](size_t i) { return size_t(uint8_t(bytes[at + i])); };
        size_t size = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
        // Stops at a box that runs past the end, and at sizes below 8, which include the special
        // values 0 (to the end of the file) and 1 (64-bit size).
        if (size < 8 || at + size > bytes.size()) break;
        out.push_back({bytes.substr(at + 4, 4), {at, size}});
        at += size;
    }
    return out;
}
}  // namespace

// What WebKit's recorder writes when the page calls stop(): the last fragment's header
// twice, the first without its data; or a whole fragment repeated.
TEST_F(Media, RepeatedFragmentsOfTheRecorderAreDroppedNotFatal) {
    auto fragmented = dir / "frag.mp4";
    // A key frame comes at least every 15 frames and each starts a fragment, so the 60 frames make
    // several moof and mdat pairs to repeat from.
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p "
                    "-g 15 -movflags frag_keyframe+empty_moov+default_base_moof '" + fragmented.string() + "'"));
    std::string bytes = base::readWhole(fragmented)->str();
    auto spans = boxSpans(bytes);
    // Ends as the index just after the last moof, where its mdat should be. For ftyp, moov, moof,
    // mdat, moof, mdat, mfra it goes from 7 down to 5, and box 5 is the mdat. With no moof it
    // reaches 0, which the check below refuses.
    size_t last = spans.size();
    while (last > 0 && spans[last - 1].first != "moof") --last;
    ASSERT_TRUE(last >= 4 && last < spans.size() && spans[last].first == "mdat");
    auto [moofAt, moofSize] = spans[last - 1].second;
    size_t mdatSize = spans[last].second.second;
    const std::string lastMoof = bytes.substr(moofAt, moofSize), lastFragment = bytes.substr(moofAt, moofSize + mdatSize);
    bytes.resize(moofAt + moofSize + mdatSize);  // no index after the fragments, as WebKit writes them
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a header without its data before the last fragment", bytes.substr(0, moofAt) + lastMoof + lastFragment},
        {"the last fragment twice", bytes + lastFragment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto video = dir / "page.mp4", out = dir / "movie.mp4";
        std::ofstream(video, std::ios::binary) << c.bytes;
        auto failure = composer->combine({video, std::nullopt, 0, out});
        ASSERT_FALSE(failure) << failure->description;
        auto p = probe(out);
        EXPECT_EQ(p.video, AV_CODEC_ID_H264);
        // The 60 frames of the source; a repeated fragment that got through would raise the count.
        EXPECT_EQ(p.videoPackets, 60);
        EXPECT_NEAR(p.duration, 2.0, 0.05);
        // ffmpeg decodes the whole movie and prints errors only, so the shell's test succeeds when
        // it printed nothing.
        EXPECT_TRUE(run("test -z \"$(ffmpeg -nostdin -v error -i '" + out.string() + "' -f null - 2>&1)\""))
            << "every frame decodes";
        fs::remove(out);
    }
}

// Cut short or damaged WebM recordings: the merge either fails as unreadable or gives a
// movie a player opens, with a picture that lasts; never an empty or broken file.
TEST_F(Media, APictureTheMergeCannotReadIsNeverAMovie) {
    auto vp8 = makeVideo(dir, 0.2, "vp8", "page.webm");
    auto vp9 = dir / "vp9.webm";
    ASSERT_TRUE(run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=30 -t 0.2 -c:v libvpx-vp9 '" +
                    vp9.string() + "'"));
    // Counted over twelve files: three cuts and three damaged copies of each of the two sources.
    int unreadable = 0, saved = 0;
    for (const auto& source : {vp8, vp9}) {
        std::string bytes = base::readWhole(source)->str();
        std::vector<std::string> variants;
        for (size_t cut : {bytes.size() * 3 / 10, bytes.size() * 55 / 100, bytes.size() * 8 / 10}) variants.push_back(bytes.substr(0, cut));
        // Two places near the start of the file, where its headers are, and one in the middle.
        for (size_t at : {size_t(40), size_t(120), bytes.size() / 2}) {
            std::string damaged = bytes;
            // The bound keeps the 24 damaged bytes inside the file, so its length stays the same
            // and only the content differs.
            for (size_t i = at; i < std::min(at + 24, damaged.size()); ++i) damaged[i] = char(0xA5 ^ i);
            variants.push_back(damaged);
        }
        for (size_t i = 0; i < variants.size(); ++i) {
            SCOPED_TRACE(source.filename().string() + " variant " + std::to_string(i));
            auto video = dir / "bad.webm", out = dir / "out.mp4";
            std::ofstream(video, std::ios::binary) << variants[i];
            auto failure = composer->combine({video, std::nullopt, 0, out});
            // Both outcomes are allowed, but each has its rule: a failure must be NoPicture and
            // leave no file, a success must give a picture with packets and a length.
            if (failure) {
                EXPECT_EQ(failure->kind, platform::MergeFailure::Kind::NoPicture) << failure->description;
                EXPECT_FALSE(fs::exists(out));
                ++unreadable;
                continue;
            }
            ++saved;
            auto p = probe(out);
            EXPECT_NE(p.video, AV_CODEC_ID_NONE) << "the movie opens with its picture";
            EXPECT_GT(p.duration, 0);
            EXPECT_GT(p.videoPackets, 0);
            fs::remove(out);
        }
    }
    std::printf("unreadable %d, saved %d\n", unreadable, saved);
    // Makes sure the failure branch ran at least once. The number saved is printed but not
    // checked.
    EXPECT_GT(unreadable, 0);
}

TEST_F(Media, TwoRecordingsInOneSecondAreBothSaved) {
    auto video = makeVideo(dir, 6, "h264", "page.mp4");
    std::string bytes = base::readWhole(video)->str();
    fakes::FakePlatform fp;
    // The real writer and composer take the place of the fakes, while the fixture keeps owning
    // them; the loop and workspace remain fake.
    fp.platform.audioFiles = files.get();
    fp.platform.composer = composer.get();
    std::vector<base::Json> sent;
    voice::CaptureSink sink;
    auto rec = std::make_shared<studio::StudioRecorder>(
        fp.platform, [&](const base::Json& m) { sent.push_back(m); },
        [&](voice::CaptureSink s) {
            // Keeps the recorder's sink, so the test can play the capture's part and push buffers
            // itself.
            sink = std::move(s);
            return true;
        });
    // Nothing in the test creates this folder, so saving has to.
    auto movies = dir / "Videos" / "Wenmar";
    rec->setMoviesFolder([&] { return movies; });
    for (int i = 0; i < 2; ++i) {
        rec->recordStart(i, "read");
        // Her voice through one engine, as the capture hands it over.
        auto b = platform::PcmBuffer::make(platform::AudioFormat::standard(kRate, 2), 4096);
        b->setFrameLength(4096);
        // 80 buffers are about 6.8 s of sound, enough to cover the 6 s picture. Each is stamped
        // 4096 frames after the one before.
        for (int k = 0; k < 80; ++k) sink(*b, {fp.loop.now() + k * 4096 / kRate, true, 0, kRate}, &sink);
        // The page's bytes in pieces of 64 KiB.
        for (size_t at = 0; at < bytes.size(); at += 65536)
            rec->recordChunk(base::encodeBase64(bytes.substr(at, 65536)));
        rec->recordStop();
        // Each recording sends two messages, the second being "saved", so 2 are awaited in the
        // first round and 4 in the second. That is also why the names are taken from sent[1] and
        // sent[3].
        size_t want = size_t(2 * (i + 1));
        // Waits at most about 30 s, draining the loop on this thread between sleeps of 10 ms.
        for (int t = 0; t < 3000 && sent.size() < want; ++t) {
            fp.loop.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(sent.size(), want);
        EXPECT_EQ(sent.back().value("type", ""), "saved") << sent.back().dump();
    }
    std::string first = sent[1].value("name", ""), second = sent[3].value("name", "");
    EXPECT_TRUE(first.starts_with("Wenmar ") && first.ends_with(".mp4")) << first;
    // Dropping the last four characters takes off ".mp4", so the second name is the first with "
    // 2" before the extension, and neither movie replaces the other.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + " 2.mp4");
    for (const auto& name : {first, second}) {
        auto p = probe(movies / name);
        EXPECT_EQ(p.video, AV_CODEC_ID_H264) << name;
        EXPECT_EQ(p.audio, AV_CODEC_ID_AAC) << name;
    }
    // Each of the two saved movies was revealed once.
    EXPECT_EQ(fp.workspace.revealed.size(), 2u);
}

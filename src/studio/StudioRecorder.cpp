/*
 * Records the page's picture chunks and a sound track into a private temporary folder, merges the
 * two into one mp4 and moves that into the movies folder. A start opens the files, chunks are
 * appended as they come, and a stop closes them and queues the merge; the result then passes from
 * the worker to the loop, back to the worker for the move, and to the loop again for the page's
 * message. The folder, video path, descriptor and sound writer together describe the one open
 * recording, and a stop clears them before merging so that a new recording can begin meanwhile.
 * Folders left by an interrupted run go through the same merge and move on the same queue.
 */
#include "studio/StudioRecorder.h"

#include "base/Base64.h"
#include "base/Files.h"
#include "base/Loop.h"
#include "base/Paths.h"
#include "base/SerialQueue.h"
#include "base/Uuid.h"
#include "platform/audio/AudioEngine.h"
#include "platform/desktop/Workspace.h"
#include "platform/media/MediaComposer.h"
#include "platform/speech/Permissions.h"
#include "studio/MovieSaver.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace wenmar::studio {
namespace {
constexpr const char* kNoTempFile = "没法建立临时文件";
// Sent with ok true: the recording goes on without sound.
constexpr const char* kNoMic = "没有麦克风权限，这段视频没有声音。";
constexpr const char* kNoPicture = "没有录到画面";
constexpr const char* kUnreadable = "录到的画面读不出来";
constexpr const char* kMergeFailed = "合成视频失败";
// Holds the picture's offset in seconds as decimal text; written by recordBegan and read by
// recoverFolder.
constexpr const char* kBeganFile = "began";
// The folder name made in recordStart must begin with this, or recoverLeftovers passes the folder
// by.
constexpr const char* kPrefix = "wenmar-studio-";

// Errors are dropped, a missing file included. A directory goes only when it is empty, so callers
// remove the files first and a folder that still holds something stays.
void removeQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}
}  // namespace

StudioRecorder::StudioRecorder(const platform::Platform& platform, Send send, SetCapture setCapture)
    : platform_(platform),
      send_(std::move(send)),
      setCapture_(std::move(setCapture)),
      moviesFolder_([] { return base::paths::videos() / "Wenmar"; }),
      tempFolder_(base::paths::temp()),
      mergeQueue_(std::make_unique<base::SerialQueue>("wenmar.studio.merge")) {}

// Unlike a cancel, this leaves the files of an open recording on disk. Closing the descriptor
// gives up its lock, so a later recoverLeftovers can take the folder.
StudioRecorder::~StudioRecorder() {
    mergeQueue_.reset();  // a merge under way finishes; its answer is dropped
    stopAudio();
    if (videoFile_ >= 0) ::close(videoFile_);
}

// A null message leaves the field out; with ok true a message is a warning, not a failure.
void StudioRecorder::reply(long long id, bool ok, const char* message) {
    base::Json m{{"type", "reply"}, {"id", id}, {"ok", ok}};
    if (message) m["message"] = message;
    send_(m);
}

void StudioRecorder::error(const std::string& message) { send_(base::Json{{"type", "error"}, {"message", message}}); }

// Cancels first, so at most one recording is open and an unfinished one loses its files. Merges
// already queued are untouched, since recordStop has let go of their paths.
void StudioRecorder::recordStart(long long id, const std::string& mode) {
    recordCancel();
    std::string u = base::newUuid();
    // A private folder of our own: the temporary folder is shared by every user.
    auto folder = tempFolder_ / ("wenmar-studio-" + u);
    // mkdir fails on an existing name, so a folder made by someone else is never adopted.
    // recoverLeftovers accepts exactly this mode, so the two must change together.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        reply(id, false, kNoTempFile);
        return;
    }
    auto video = folder / ("wenmar-studio-" + u + ".video");
    int fd = ::open(video.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Held while the recording is open: a program starting meanwhile leaves it alone.
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    if (fd < 0) {
        ::rmdir(folder.c_str());
        reply(id, false, kNoTempFile);
        return;
    }
    // The members are set only once both the folder and the file exist; an earlier return leaves
    // the recorder idle.
    folder_ = folder;
    videoURL_ = video;
    videoFile_ = fd;
    broken_ = false;
    brokenReason_.clear();
    // Both times start equal, so without a recordBegan the picture's offset is 0.
    recStart_ = began_ = platform_.loop->now();
    audio_ = std::make_shared<StudioAudio>(folder / ("wenmar-studio-" + u + ".m4a"), recStart_,
                                           *platform_.audioFiles, *platform_.loop);
    // In this mode the sound comes through the capture sink, not the microphone. The engine
    // pointer goes along as the source, so each engine keeps its own place on the timeline.
    if (mode == "read") {
        if (setCapture_) {
            std::weak_ptr<StudioAudio> writer = audio_;
            setCapture_([writer](const platform::PcmBuffer& b, const platform::AudioTime& t, const void* engine) {
                if (auto w = writer.lock()) w->write(b, t, engine);
            });
        }
        reply(id, true);
        return;
    }
    // The answer may come late, so it is posted to the loop and checked there. Holding the writer
    // strongly keeps its address from being reused, which makes the comparison with audio_ a
    // reliable test for the same recording.
    auto answer = [weak = weak_from_this(), writer = audio_, id, loop = platform_.loop](bool granted) {
        loop->post([weak, writer, id, granted] {
            auto self = weak.lock();
            if (!self || self->audio_ != writer) return;  // stopped, cancelled or replaced
            if (granted && self->startMic(writer))
                self->reply(id, true);
            else
                self->reply(id, true, kNoMic);
        });
    };
    if (platform_.permissions)
        platform_.permissions->requestMicrophoneAccess(answer);
    else
        answer(false);
}

// Marks where the picture starts. With a recording started at 100.0 and this call at 100.4, the
// file holds "0.400000"; a second call overwrites it.
void StudioRecorder::recordBegan() {
    began_ = platform_.loop->now();
    if (!folder_) return;
    // For a recording cut short: where its picture starts on the sound's timeline.
    int fd = ::open((*folder_ / kBeganFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Only a later recovery misses the offset; recordStop takes it from began_.
    if (fd < 0) return;
    auto text = std::to_string(std::max(began_ - recStart_, 0.0));
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Appends one base64 chunk. Text that does not decode, a chunk with no file open and whatever
// follows a failed write are ignored.
void StudioRecorder::recordChunk(const std::string& data) {
    auto bytes = base::decodeBase64(data);
    if (!bytes || videoFile_ < 0 || broken_) return;
    const char* p = bytes->data();
    size_t left = bytes->size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken and tries
        // the rest.
        ssize_t n = ::write(videoFile_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The picture has a hole now: the stop reports it instead of saving a damaged movie.
            broken_ = true;
            // A result of 0 sets no errno, so a full disk is given as the reason.
            brokenReason_ = std::strerror(n < 0 ? errno : ENOSPC);
            return;
        }
        p += n;
        left -= size_t(n);
    }
}

// Returns false when any step to a running engine fails, and the caller then reports a recording
// without sound. micEngine_ is set only at the end, so stopAudio meets only an engine that has
// started.
bool StudioRecorder::startMic(const std::shared_ptr<StudioAudio>& writer) {
    if (!platform_.audio) return false;
    auto engine = platform_.audio->makeEngine();
    if (!engine) return false;
    auto& input = engine->inputNode();
    platform::AudioFormat format = input.outputFormat(0);
    // Written as a negation so that a NaN rate is refused as well.
    if (!(format.sampleRate > 0) || format.channels == 0) return false;
    std::weak_ptr<StudioAudio> weak = writer;
    bool tapped = input.installTap(0, 4096, std::nullopt, [weak](const platform::PcmBuffer& b, const platform::AudioTime& t) {
        if (auto w = weak.lock()) w->write(b, t);
    });
    if (!tapped) return false;
    engine->prepare();
    // A true result means the start failed, so the tap comes off again.
    if (engine->start()) {
        input.removeTap(0);
        return false;
    }
    micEngine_ = std::move(engine);
    return true;
}

// The order matters: both sources are ended and the tap's rest delivered before finish(), because
// a closed writer ignores buffers. audio_ is kept, since recordStop still asks it for its sound
// and path. Repeating the call does no harm, as a second finish() returns at once.
void StudioRecorder::stopAudio() {
    if (setCapture_) setCapture_(nullptr);
    if (micEngine_) {
        // What the tap holds of its last block is the recording's last stretch of sound.
        micEngine_->inputNode().removeTapDeliveringRest(0);
        micEngine_->stop();
        micEngine_.reset();
    }
    if (audio_) audio_->finish();
}

// Deletes the open recording's files and forgets it. The files go before the folder, which can
// only be removed empty.
void StudioRecorder::discard() {
    if (videoURL_) removeQuietly(*videoURL_);
    if (audio_) removeQuietly(audio_->url());
    if (folder_) {
        removeQuietly(*folder_ / kBeganFile);
        removeQuietly(*folder_);
    }
    folder_.reset();
    videoURL_.reset();
    audio_.reset();
}

void StudioRecorder::recordCancel() {
    stopAudio();
    if (videoFile_ >= 0) {
        ::close(videoFile_);
        videoFile_ = -1;
    }
    discard();
}

void StudioRecorder::recordStop() {
    // Must come before stopAudio: finish() reads this time and pads the sound up to it. If the
    // last sound ends at 110 and the stop comes at 112, two seconds of silence are added.
    if (audio_) audio_->endAt(platform_.loop->now());
    stopAudio();
    if (videoFile_ >= 0) {
        ::close(videoFile_);
        videoFile_ = -1;
    }
    // Nothing is open, as after a cancel or a failed start.
    if (!videoURL_) {
        error(kNoPicture);
        return;
    }
    if (broken_) {
        std::string why = brokenReason_;
        discard();
        error(why);
        return;
    }
    auto folder = *folder_;
    auto video = *videoURL_;
    removeQuietly(folder / kBeganFile);
    std::optional<std::filesystem::path> sound;
    // A sound file without one real buffer is deleted, and the merge gets the picture alone.
    if (audio_ && audio_->hasSound()) sound = audio_->url();
    else if (audio_) removeQuietly(audio_->url());
    double offset = std::max(began_ - recStart_, 0.0);
    // Cleared before the merge is queued, otherwise the cancel inside the next recordStart would
    // delete the files being merged.
    folder_.reset();
    videoURL_.reset();
    audio_.reset();

    auto movie = video;
    // Once renamed, the folder has no .video file left, and recoverFolder keeps such a folder
    // instead of merging it.
    movie.replace_extension("mp4");
    std::error_code ec;
    std::filesystem::rename(video, movie, ec);  // a failure shows as an unreadable picture
    platform::MergeRequest request{movie, sound, offset, folder / ("Wenmar-" + base::newUuid() + ".mp4")};
    auto* composer = platform_.composer;
    // The task works on copies and a weak pointer, so the worker never touches the recorder's
    // fields.
    mergeQueue_->async([weak = weak_from_this(), request, folder, composer, loop = platform_.loop] {
        std::optional<std::string> failure;
        if (!composer) {
            failure = kMergeFailed;
        } else if (auto f = composer->combine(request)) {
            using Kind = platform::MergeFailure::Kind;
            // An unreadable picture gets its own text, with the description in brackets when there
            // is one; a platform failure shows its description alone; the rest, and a platform
            // failure without a description, get the general text.
            failure = f->kind == Kind::NoPicture
                          ? std::string(kUnreadable) + (f->description.empty() ? "" : "（" + f->description + "）")
                      : f->kind == Kind::Platform && !f->description.empty() ? f->description
                                                                               : std::string(kMergeFailed);
        }
        loop->post([weak, request, folder, failure] {
            if (auto self = weak.lock())
                self->combined(folder, request.video, request.audio, request.output, failure);
        });
    });
}

// Looks for folders of interrupted recordings on the calling thread and leaves the slow merging to
// the queue.
void StudioRecorder::recoverLeftovers() {
    if (!platform_.composer) return;  // nothing could be merged: everything stays
    // Only private folders of our own: the temporary folder is shared by every user.
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(tempFolder_, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (!p.filename().string().starts_with(kPrefix) || (folder_ && p == *folder_)) continue;
        struct stat st{};
        // lstat does not follow links, so a symbolic link fails the directory test. The owner and
        // the exact mode must match what recordStart creates.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 0777) != 0700)
            continue;
        folders.push_back(p);
    }
    if (folders.empty()) return;
    // One name serves all folders, since MovieSaver numbers a name that is taken: three movies
    // become "X.mp4", "X 2.mp4" and "X 3.mp4".
    auto name = MovieSaver::fileName(platform_.loop->wallNow());
    auto into = moviesFolder_();
    mergeQueue_->async([folders, name, into, composer = platform_.composer] {
        for (const auto& f : folders) recoverFolder(f, composer, into, name);
    });
}

// Runs on the worker and uses no member; all it needs comes as arguments.
void StudioRecorder::recoverFolder(const std::filesystem::path& folder, platform::MediaComposer* composer,
                                   const std::filesystem::path& into, const std::string& name) {
    std::optional<std::filesystem::path> video, sound;
    bool other = false;  // a merged movie whose save failed, or something not ours to judge
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        auto ext = p.extension().string();
        if (ext == ".video") video = p;
        else if (ext == ".m4a") sound = p;
        else if (p.filename() != kBeganFile) other = true;
    }
    if (!video) {
        if (other) return;  // kept: the page was told where that movie lies
        if (sound) removeQuietly(*sound);
        removeQuietly(folder / kBeganFile);
        removeQuietly(folder);
        return;
    }
    // The lock needs a descriptor of its own, kept open to the end so that another program skips
    // this folder meanwhile.
    int fd = ::open(video->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    // A recording still open in a running program holds the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    double offset = 0;
    if (auto text = base::readWhole(folder / kBeganFile)) {
        char* end = nullptr;
        std::string t = text->str().substr(0, 32);
        double v = std::strtod(t.c_str(), &end);
        // Accepted only as a finite number above 0 and below 86400, a day in seconds: "0.400000"
        // gives 0.4, while text without a number leaves 0.
        if (end != t.c_str() && std::isfinite(v) && v > 0 && v < 86400) offset = v;
    }
    auto movie = *video;
    movie.replace_extension("mp4");
    std::filesystem::rename(*video, movie, ec);
    struct stat st{};
    if (sound && (::stat(sound->c_str(), &st) != 0 || st.st_size == 0)) sound.reset();
    auto output = folder / ("Wenmar-" + base::newUuid() + ".mp4");
    bool merged = false;
    if (!ec && composer) {
        // combine returns a failure or nothing, hence the negation. The second try drops the
        // offset too, which only places the picture against the sound.
        merged = !composer->combine({movie, sound, offset, output});
        // A sound the crash left unreadable does not cost the picture.
        if (!merged && sound) merged = !composer->combine({movie, std::nullopt, 0, output});
    }
    if (merged) {
        auto result = MovieSaver::save(output, into, name);
        if (result.ok)
            std::fprintf(stderr, "wenmar: a recording cut short was saved as %s\n", result.saved.c_str());
        else
            merged = false;
    }
    ::close(fd);
    // A saved movie has already moved out of the folder; only a failed one has an output to clear.
    if (!merged) removeQuietly(output);
    removeQuietly(movie);
    if (sound) removeQuietly(*sound);
    removeQuietly(folder / kBeganFile);
    removeQuietly(folder);
}

// Back on the loop after the merge. The separate picture and sound go either way; after a failure
// the output goes too, which leaves the folder empty enough to remove.
void StudioRecorder::combined(const std::filesystem::path& folder, const std::filesystem::path& video,
                              const std::optional<std::filesystem::path>& sound, const std::filesystem::path& output,
                              std::optional<std::string> failure) {
    removeQuietly(video);
    if (sound) removeQuietly(*sound);
    if (failure) {
        removeQuietly(output);
        removeQuietly(folder);
        error(*failure);
        return;
    }
    save(output, folder);
}

void StudioRecorder::save(const std::filesystem::path& movie, const std::filesystem::path& folder) {
    // The name and the folder are taken now; the move (a copy and fsync across file
    // systems) runs on the worker, so the main thread never waits on the disk.
    auto name = MovieSaver::fileName(platform_.loop->wallNow());
    // Asked for here because the worker may outlive the recorder.
    auto into = moviesFolder_();
    mergeQueue_->async([weak = weak_from_this(), movie, folder, into, name, loop = platform_.loop] {
        auto result = MovieSaver::save(movie, into, name);
        loop->post([weak, movie, folder, result] {
            if (auto self = weak.lock()) self->saved(movie, folder, result);
        });
    });
}

void StudioRecorder::saved(const std::filesystem::path& movie, const std::filesystem::path& folder,
                           const MovieSaver::Result& result) {
    if (!result.ok) {
        // The merged movie is the only copy: it stays, and the page is told where.
        error(result.error + "（合成的视频保存在 " + movie.string() + "）");
        return;
    }
    // Succeeds only now that the movie has left the folder.
    removeQuietly(folder);
    // The name sent is the one actually used, which may carry a number such as " 2".
    send_(base::Json{{"type", "saved"}, {"where", "movies"}, {"name", result.saved.filename().string()}});
    if (platform_.workspace) platform_.workspace->reveal(result.saved.string());
}

}  // namespace wenmar::studio

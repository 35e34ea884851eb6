#pragma once
#include "base/Json.h"
#include "platform/Platform.h"
#include "studio/MovieSaver.h"
#include "studio/StudioAudio.h"
#include "voice/CaptureSink.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wenmar::base {
class SerialQueue;
}
namespace wenmar::platform {
class AudioEngine;
class MediaComposer;
}

namespace wenmar::studio {

// The recordings of the "studio" channel: the page's bytes appended to a private temporary
// file, the sound on its timeline (the microphone, or her voice through the voice bridge's
// capture), and at the stop the merge on a worker thread and the save into the user's
// videos folder. Main thread, except the merge and the audio taps.
class StudioRecorder : public std::enable_shared_from_this<StudioRecorder> {
public:
    using Send = std::function<void(const base::Json& message)>;
    // Gives the voice bridge a capture sink (none: stops its capture); false when the
    // voice bridge is gone.
    using SetCapture = std::function<bool(voice::CaptureSink sink)>;

    StudioRecorder(const platform::Platform& platform, Send send, SetCapture setCapture);
    ~StudioRecorder();
    StudioRecorder(const StudioRecorder&) = delete;
    StudioRecorder& operator=(const StudioRecorder&) = delete;

    void recordStart(long long id, const std::string& mode);
    void recordBegan();
    // The page's bytes as strict base64; ignored when not decodable or nothing is open.
    void recordChunk(const std::string& data);
    void recordStop();
    void recordCancel();

    // Where saved movies go (default: the XDG videos folder + "Wenmar").
    void setMoviesFolder(std::function<std::filesystem::path()> folder) { moviesFolder_ = std::move(folder); }
    // Where the recordings' private folders are made (default: the temporary folder).
    void setTempFolder(std::filesystem::path folder) { tempFolder_ = std::move(folder); }

    // Merges and saves what recordings cut short by a crash or a kill left in their private
    // folders (the picture, and the sound as far as it can be read), then removes those
    // folders; a folder with nothing usable is removed. On the merge worker; call at start.
    void recoverLeftovers();

    bool isOpen() const { return videoURL_.has_value(); }
    const std::shared_ptr<StudioAudio>& audio() const { return audio_; }
    double recStart() const { return recStart_; }
    double began() const { return began_; }

private:
    static void recoverFolder(const std::filesystem::path& folder, platform::MediaComposer* composer,
                              const std::filesystem::path& into, const std::string& name);
    bool startMic(const std::shared_ptr<StudioAudio>& writer);
    void stopAudio();
    void reply(long long id, bool ok, const char* message = nullptr);
    void error(const std::string& message);
    // Drops the files of the open recording and its folder.
    void discard();
    void combined(const std::filesystem::path& folder, const std::filesystem::path& video,
                  const std::optional<std::filesystem::path>& sound, const std::filesystem::path& output,
                  std::optional<std::string> failure);
    void save(const std::filesystem::path& movie, const std::filesystem::path& folder);
    void saved(const std::filesystem::path& movie, const std::filesystem::path& folder,
               const MovieSaver::Result& result);

    const platform::Platform& platform_;
    Send send_;
    SetCapture setCapture_;
    std::function<std::filesystem::path()> moviesFolder_;
    std::filesystem::path tempFolder_;
    std::unique_ptr<base::SerialQueue> mergeQueue_;

    std::optional<std::filesystem::path> folder_;  // the recording's private folder
    std::optional<std::filesystem::path> videoURL_;
    int videoFile_ = -1;
    bool broken_ = false;  // a chunk could not be stored: the picture is incomplete
    std::string brokenReason_;
    std::shared_ptr<StudioAudio> audio_;
    std::unique_ptr<platform::AudioEngine> micEngine_;
    double recStart_ = 0;
    double began_ = 0;
};

}  // namespace wenmar::studio

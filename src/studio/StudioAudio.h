#pragma once
#include "base/Loop.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/media/AudioFileWriter.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wenmar::studio {

// The sound of one recording, laid on a wall-clock timeline that starts at `start` (media
// time) and written as AAC into `url`. The first usable buffer opens the file and fixes its
// rate and channel count; buffers of another rate or channel count are dropped.
//
// Each source (the microphone, or one of the two engines her voice plays through) keeps
// its own place on the timeline: a buffer lands straight after that source's previous one
// unless it is more than 30 ms late, when the gap stays silent. Sources that overlap are
// mixed; what every source has passed is written out. Safe from any thread; one lock.
class StudioAudio {
public:
    StudioAudio(std::filesystem::path url, double start, platform::AudioFileWriterFactory& files,
                const base::Loop& clock);
    ~StudioAudio();
    StudioAudio(const StudioAudio&) = delete;
    StudioAudio& operator=(const StudioAudio&) = delete;

    const std::filesystem::path& url() const { return url_; }
    double start() const { return start_; }

    // A buffer of a source and the time its first frame was heard or captured. Buffers
    // without frames or not of float samples are skipped; after finish() every buffer is.
    void write(const platform::PcmBuffer& buffer, const platform::AudioTime& when, const void* source = nullptr);
    // Writes what is pending and closes the file for good: a late buffer never reopens it.
    void finish();
    // Where the recording stopped (media time): a file that is open then runs to there,
    // silence filling what no buffer brought, so the sound lasts as long as the picture.
    void endAt(double time);

    // At least one real buffer reached the file.
    bool hasSound() const;
    // Frames written to the file so far, silence included (the last kHold seconds of sound
    // wait for the finish).
    int64_t written() const;

    static constexpr double kSlack = 0.03;         // a gap up to this stays unfilled
    static constexpr uint32_t kSilenceBlock = 8192;  // frames per block of silence
    static constexpr double kMixWindow = 0.5;      // how far one source may run ahead of another
    static constexpr double kHold = 0.25;          // kept back for a source that joins late

private:
    struct Lane {
        const void* source;
        int64_t end;  // timeline frame after this source's last buffer
        bool joined;  // came after another source: its first buffer goes at its own time
    };
    Lane* laneFor(const void* source);
    // Writes frames of the mix (or silence past it) up to `until`; false when a block failed.
    void flushTo(int64_t until);
    bool writeBlock(const float* samples, uint32_t frames);
    void writeSilence(int64_t frames);

    const std::filesystem::path url_;
    const double start_;
    platform::AudioFileWriterFactory& files_;
    const base::Loop& clock_;

    mutable std::mutex lock_;
    std::unique_ptr<platform::AudioFileWriter> file_;
    std::optional<platform::AudioFormat> format_;
    int64_t written_ = 0;
    bool hasSound_ = false;
    bool closed_ = false;
    double endTime_ = -1;  // media time the finish runs to (none: -1)
    std::vector<Lane> lanes_;
    std::vector<float> mix_;        // interleaved frames from written_ on, not yet written
    int64_t realFrom_ = INT64_MAX;  // first timeline frame of real sound not yet written
    std::shared_ptr<platform::PcmBuffer> block_;
};

}  // namespace wenmar::studio

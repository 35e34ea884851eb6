#pragma once
#include "platform/media/AudioFileWriter.h"
#include "platform/media/MediaComposer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wenmar::fakes {

// Audio files kept in memory: what each one was made with and every frame written to it.
class FakeAudioFileWriterFactory final : public platform::AudioFileWriterFactory {
public:
    struct File {
        std::filesystem::path path;
        platform::AudioFileSettings settings;
        std::vector<float> samples;  // interleaved
        std::vector<uint32_t> writes;  // frames per write
        bool finished = false;
        int64_t frames() const { return settings.channels ? int64_t(samples.size() / settings.channels) : 0; }
    };
    std::unique_ptr<platform::AudioFileWriter> create(const std::filesystem::path& path,
                                                      const platform::AudioFileSettings& settings,
                                                      std::string& error) override;

    std::vector<std::shared_ptr<File>> files;
    int failCreates = 0;      // the next this many creations fail
    bool failWrites = false;  // every write fails while set
    bool touchFiles = false;  // also make an empty file at each path, as a real writer would
    int creates = 0;
    std::mutex mu;
};

// A merge that copies the picture's bytes to the output, or fails as the test says.
class FakeMediaComposer final : public platform::MediaComposer {
public:
    std::optional<platform::MergeFailure> combine(const platform::MergeRequest& request) override;

    std::vector<platform::MergeRequest> requests;
    std::optional<platform::MergeFailure> failure;
    // Runs before the fake merges (for instance to look at the inputs).
    std::function<void(const platform::MergeRequest&)> onCombine;
    std::mutex mu;
};

}  // namespace wenmar::fakes

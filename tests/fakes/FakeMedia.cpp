/*
 * Replaces audio writing and media merging. The factory hands out writers that append to a File
 * shared with its files list, so a test can read the data after the writer is gone. The composer
 * records each request, lets onCombine see it, then reports the chosen failure or copies the video
 * to the output.
 */
#include "fakes/FakeMedia.h"

#include <fstream>
#include <system_error>

namespace wenmar::fakes {
namespace {
class Writer final : public platform::AudioFileWriter {
public:
    // Keeps a reference to the factory so that each write sees the current failWrites; the factory
    // must outlive the writer.
    Writer(std::shared_ptr<FakeAudioFileWriterFactory::File> f, FakeAudioFileWriterFactory& owner)
        : file_(std::move(f)), owner_(owner) {}
    bool write(const platform::PcmBuffer& b) override {
        if (file_->finished || owner_.failWrites) return false;
        const auto& fmt = b.format();
        if (!fmt.isFloat() || fmt.channels != file_->settings.channels) return false;
        // Two stereo frames add four samples, both channels of the first frame before the second,
        // and writes gets a 2.
        for (uint32_t i = 0; i < b.frameLength(); ++i)
            for (uint32_t c = 0; c < fmt.channels; ++c) file_->samples.push_back(b.sample(i, c));
        file_->writes.push_back(b.frameLength());
        return true;
    }
    bool finish() override {
        if (file_->finished) return false;
        file_->finished = true;
        return true;
    }

private:
    std::shared_ptr<FakeAudioFileWriterFactory::File> file_;
    FakeAudioFileWriterFactory& owner_;
};
}  // namespace

std::unique_ptr<platform::AudioFileWriter> FakeAudioFileWriterFactory::create(
    const std::filesystem::path& path, const platform::AudioFileSettings& settings, std::string& error) {
    std::lock_guard lock(mu);
    ++creates;
    if (failCreates > 0) {
        --failCreates;
        error = "cannot create";
        return nullptr;
    }
    if (touchFiles) std::ofstream(path).put('\0');
    auto f = std::make_shared<File>();
    f->path = path;
    f->settings = settings;
    files.push_back(f);
    return std::make_unique<Writer>(f, *this);
}

std::optional<platform::MergeFailure> FakeMediaComposer::combine(const platform::MergeRequest& request) {
    {
        std::lock_guard lock(mu);
        requests.push_back(request);
    }
    if (onCombine) onCombine(request);
    if (failure) return failure;
    std::error_code ec;
    // Without an overwrite option copy_file fails when the output already exists, and that becomes
    // a Platform failure.
    std::filesystem::copy_file(request.video, request.output, ec);
    if (ec) return platform::MergeFailure{platform::MergeFailure::Kind::Platform, ec.message()};
    return std::nullopt;
}

}  // namespace wenmar::fakes

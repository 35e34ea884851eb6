#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace wenmar::platform {

// What to merge: the page's picture, the recorded sound (if any) and where the sound's
// stretch that belongs to the picture's start lies in it.
struct MergeRequest {
    std::filesystem::path video;
    std::optional<std::filesystem::path> audio;
    double offset = 0;  // seconds into the sound at which the picture starts
    std::filesystem::path output;
};

struct MergeFailure {
    enum class Kind {
        NoPicture,  // no picture could be read (FFmpeg's reason in `description`, if any)
        Failed,     // the merge failed without a reason to tell
        Platform,   // the media library's reason is in `description`
    };
    Kind kind = Kind::Failed;
    std::string description;
};

// Merges a picture and a sound into one MPEG-4 movie that starts with its index (for
// playing while it downloads). The picture is copied when MPEG-4 can carry it, else
// encoded as H.264; the sound is taken from the offset on, cut at the picture's end and
// encoded as AAC. A sound file without audio leaves the movie silent. Packets whose decode
// times do not move on (a repeated fragment) are dropped, and a fragment header without
// its data is blanked in the picture file itself. The result is checked as a player
// would open it: a movie without a picture that decodes is a failure. Blocks: call it off
// the main thread. Nothing on success (the output is complete), else why not (no output).
class MediaComposer {
public:
    virtual ~MediaComposer() = default;
    virtual std::optional<MergeFailure> combine(const MergeRequest& request) = 0;
};

}  // namespace wenmar::platform

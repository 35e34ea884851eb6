#pragma once
#include "platform/media/MediaComposer.h"

namespace wenmar::platform::linux_ {

// The merge on libavformat/libavcodec: the picture's packets copied into an MP4 (or, for a
// codec MP4 cannot carry, decoded and encoded with libx264), the sound decoded, cut to
// the sample and encoded with FFmpeg's own AAC encoder; the index moved to the front.
class FFmpegComposer final : public MediaComposer {
public:
    std::optional<MergeFailure> combine(const MergeRequest& request) override;
};

}  // namespace wenmar::platform::linux_

#pragma once
#include "platform/vision/FaceDetector.h"

#include <filesystem>
#include <cstddef>
#include <memory>

namespace wenmar::platform::linux_ {

struct FaceModels {
    std::filesystem::path detector;  // BlazeFace, front camera, 128 x 128, ONNX
    std::filesystem::path mesh;      // the 468-point face mesh, 192 x 192, ONNX (NCHW)
    // The folder scripts/deps/face-models.sh installs them in.
    static FaceModels in(const std::filesystem::path& folder);
};

// The face requests on OpenCV's DNN module. A face found by the detector is followed
// from frame to frame through its mesh; while it is, the detector still looks a few
// times a second, so a wider face takes over, and once the mesh loses it the detector
// finds it again. The detector looks at the whole frame and, for small faces, at
// squares of it in turn. No frame runs more than two networks. The models load on
// the first frame.
class OpenCvFaceDetector final : public FaceDetector {
public:
    // threads caps OpenCV's worker threads (process-wide): many are slower than two.
    explicit OpenCvFaceDetector(FaceModels models, int threads = 2);
    ~OpenCvFaceDetector() override;

    std::optional<FaceRequests> perform(const VideoFrame& frame) override;
    // Forgets the followed face, so the next frame runs the detector (benchmarks).
    void forgetFace();
    // Whether the last frame ran the detector, and how often it has run.
    bool detectedLastFrame() const;
    std::size_t detectorRuns() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wenmar::platform::linux_

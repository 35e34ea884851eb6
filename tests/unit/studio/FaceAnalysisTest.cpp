// The face values, computed from synthetic landmark regions.
#include "studio/FaceAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wenmar::studio {
namespace {

using platform::FaceLandmarks;
using platform::FaceObservation;
using platform::FaceRegion;
using platform::FaceRequests;

constexpr int W = 640, H = 480;

// A face in the middle of the frame whose every region is present: eyes level, nose
// below their midpoint, mouth below the nose.
FaceObservation face(double width = 0.5) {
    FaceObservation f;
    f.boundingBox = {0.25, 0.25, width, 0.5};
    FaceLandmarks lm;
    lm.innerLips = FaceRegion{{0.4, 0.3}, {0.6, 0.3}, {0.6, 0.4}, {0.4, 0.4}};
    lm.outerLips = FaceRegion{{0.3, 0.35}, {0.5, 0.25}, {0.7, 0.35}, {0.5, 0.45}, {0.4, 0.4}};
    lm.leftEye = FaceRegion{{0.6, 0.7}, {0.8, 0.7}, {0.7, 0.75}, {0.7, 0.65}};
    lm.rightEye = FaceRegion{{0.2, 0.7}, {0.4, 0.7}, {0.3, 0.74}, {0.3, 0.66}};
    lm.leftEyebrow = FaceRegion{{0.6, 0.8}, {0.8, 0.84}};
    lm.rightEyebrow = FaceRegion{{0.2, 0.85}, {0.4, 0.87}};
    lm.nose = FaceRegion{{0.5, 0.5}, {0.5, 0.6}};
    f.landmarks = lm;
    return f;
}

base::Json analyse(const FaceObservation& f, std::vector<FaceObservation> rectangles = {}) {
    FaceRequests r;
    r.landmarks = {f};
    r.rectangles = std::move(rectangles);
    auto m = faceMessage(r, W, H);
    EXPECT_TRUE(m.has_value());
    return m ? *m : base::Json();
}

TEST(FaceAnalysis, ShapeValuesFollowTheirFormulas) {
    const auto m = analyse(face());
    EXPECT_EQ(m["type"], "face");
    EXPECT_EQ(m["ok"], true);
    // Inner lips: a 0.2 x 0.1 rectangle, area 0.02, over its width 0.2, times 1.5.
    EXPECT_NEAR(m["open"].get<double>(), 0.15, 1e-12);
    EXPECT_NEAR(m["width"].get<double>(), 0.4, 1e-12);
    EXPECT_NEAR(m["eyeL"].get<double>(), 0.1 / 0.2, 1e-12);
    EXPECT_NEAR(m["eyeR"].get<double>(), 0.08 / 0.2, 1e-12);
    // Corners at 0.35, top of the lips at 0.45, over the width 0.4.
    EXPECT_NEAR(m["smile"].get<double>(), (0.35 - 0.45) / 0.4, 1e-12);
    EXPECT_NEAR(m["browL"].get<double>(), 0.82 - 0.7, 1e-12);
    EXPECT_NEAR(m["browR"].get<double>(), 0.86 - 0.7, 1e-12);
    EXPECT_TRUE(m["open"].is_number_float());
}

TEST(FaceAnalysis, MouthOpeningFallsBackWithFewInnerLipPoints) {
    struct Case {
        std::optional<FaceRegion> inner;
        double open;
    } cases[] = {
        {FaceRegion{{0.4, 0.3}, {0.6, 0.36}}, 0.06},           // 2 points: the box's height
        {FaceRegion{{0.4, 0.3}, {0.4, 0.36}, {0.4, 0.5}}, 0.2},  // 3 points of zero width: the height
        {FaceRegion{{0.4, 0.3}}, 0.0},                            // 1 point: no box
        {std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        auto f = face();
        f.landmarks->innerLips = c.inner;
        EXPECT_NEAR(analyse(f)["open"].get<double>(), c.open, 1e-12);
    }
}

TEST(FaceAnalysis, SmileIsZeroWithCornersAtTheTopAndNeedsFivePoints) {
    auto f = face();
    f.landmarks->outerLips = FaceRegion{{0.3, 0.45}, {0.5, 0.25}, {0.7, 0.45}, {0.5, 0.3}, {0.4, 0.3}};
    EXPECT_EQ(analyse(f)["smile"].get<double>(), 0.0);

    f.landmarks->outerLips = FaceRegion{{0.3, 0.35}, {0.5, 0.25}, {0.7, 0.35}, {0.5, 0.45}};
    const auto m = analyse(f);
    EXPECT_FALSE(m.contains("smile"));
    EXPECT_NEAR(m["width"].get<double>(), 0.4, 1e-12);

    // Equal smallest x: the earlier point is the corner.
    f.landmarks->outerLips = FaceRegion{{0.3, 0.3}, {0.3, 0.4}, {0.7, 0.3}, {0.5, 0.45}, {0.5, 0.25}};
    EXPECT_NEAR(analyse(f)["smile"].get<double>(), (0.3 - 0.45) / 0.4, 1e-12);
}

TEST(FaceAnalysis, ValuesWithoutTheirRegionsAreLeftOut) {
    auto f = face();
    f.landmarks->leftEye.reset();
    f.landmarks->rightEyebrow.reset();
    f.landmarks->outerLips = FaceRegion{{0.5, 0.5}};
    const auto m = analyse(f);
    for (const char* absent : {"eyeL", "browL", "browR", "smile"}) EXPECT_FALSE(m.contains(absent)) << absent;
    EXPECT_TRUE(m.contains("eyeR"));
    EXPECT_EQ(m["width"].get<double>(), 0.0);
}

TEST(FaceAnalysis, LandmarkPoseFromEyesNoseAndMouth) {
    // Level eyes: no roll; the nose straight below their midpoint: no yaw.
    auto m = analyse(face());
    EXPECT_EQ(m["pose"], "lm");
    EXPECT_NEAR(m["roll"].get<double>(), 0.0, 1e-12);
    EXPECT_NEAR(m["yaw"].get<double>(), 0.0, 1e-12);
    // In pixels: eyes 128 apart at y 288, nose centre at y 252, mouth centre at y 206.4.
    // pitch = -(nose across the eye line) / max(-(mouth across it), 1) * 2.
    EXPECT_NEAR(m["pitch"].get<double>(), -(-36.0) / 81.6 * 2, 1e-9);

    // The nose moved 16 px toward the left eye, the left eye 16 px higher.
    auto f = face();
    f.landmarks->nose = FaceRegion{{0.55, 0.5}, {0.55, 0.6}};
    f.landmarks->leftEye = FaceRegion{{0.6, 0.7 + 16.0 / 240}, {0.8, 0.7 + 16.0 / 240}};
    m = analyse(f);
    const double dx = 128, dy = 16, s = std::hypot(dx, dy);
    EXPECT_NEAR(m["roll"].get<double>(), std::atan2(dy, dx), 1e-9);
    const double nx = 16, ny = 252 - (288 + 8.0);
    EXPECT_NEAR(m["yaw"].get<double>(), (nx * dx / s + ny * dy / s) / s * 1.6, 1e-9);
}

TEST(FaceAnalysis, EyesAtTheSameXTakeTheLeftEyeAsA) {
    auto f = face();
    f.landmarks->leftEye = FaceRegion{{0.5, 0.8}};
    f.landmarks->rightEye = FaceRegion{{0.5, 0.6}};
    // d points from the right eye (below) to the left eye (above): +90 degrees.
    EXPECT_NEAR(analyse(f)["roll"].get<double>(), M_PI / 2, 1e-12);
}

TEST(FaceAnalysis, FallbackPoseTakesTheRectangleFaceAndSendsMissingAnglesAsIntegerZero) {
    auto f = face();
    f.landmarks->nose.reset();
    f.roll = 0.9;
    f.yaw = 0.8;
    FaceObservation wide, narrow;
    wide.boundingBox = {0, 0, 0.6, 0.6};
    wide.roll = 0.25;
    wide.pitch = -0.1;
    narrow.boundingBox = {0, 0, 0.3, 0.3};
    narrow.roll = 0.5;
    auto m = analyse(f, {narrow, wide});
    EXPECT_FALSE(m.contains("pose"));
    EXPECT_EQ(m["roll"].get<double>(), 0.25);
    EXPECT_EQ(m["pitch"].get<double>(), -0.1);
    EXPECT_TRUE(m["yaw"].is_number_integer());
    EXPECT_EQ(m["yaw"].dump(), "0");

    // No rectangle face: the chosen face's own angles.
    m = analyse(f);
    EXPECT_EQ(m["roll"].get<double>(), 0.9);
    EXPECT_EQ(m["yaw"].get<double>(), 0.8);
    EXPECT_EQ(m["pitch"].dump(), "0");
}

TEST(FaceAnalysis, TheWidestFaceWinsAndTheFirstOfEqualWidths) {
    auto a = face(0.4), b = face(0.4), c = face(0.3);
    a.landmarks->innerLips = FaceRegion{{0, 0}, {0, 0.1}};
    b.landmarks->innerLips = FaceRegion{{0, 0}, {0, 0.2}};
    FaceRequests r;
    r.landmarks = {c, a, b};
    EXPECT_NEAR((*faceMessage(r, W, H))["open"].get<double>(), 0.1, 1e-12);
}

TEST(FaceAnalysis, NoUsableFaceGivesNoMessage) {
    FaceRequests none;
    EXPECT_FALSE(faceMessage(none, W, H));

    FaceRequests noLandmarks;
    noLandmarks.landmarks = {face()};
    noLandmarks.landmarks[0].landmarks.reset();
    EXPECT_FALSE(faceMessage(noLandmarks, W, H));

    // A model that gave NaN or infinity: never a NaN in a message.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        auto f = face();
        (*f.landmarks->leftEye)[0].x = bad;
        FaceRequests r;
        r.landmarks = {f};
        EXPECT_FALSE(faceMessage(r, W, H)) << bad;
    }
    auto f = face();
    f.landmarks->nose.reset();
    f.roll = std::numeric_limits<double>::quiet_NaN();
    FaceRequests r;
    r.landmarks = {f};
    EXPECT_FALSE(faceMessage(r, W, H));
}

}  // namespace
}  // namespace wenmar::studio

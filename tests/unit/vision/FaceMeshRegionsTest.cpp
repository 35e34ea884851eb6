// The mesh's points turned into a face observation in the analysis's coordinates.
#include "platform/vision/FaceMeshRegions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wenmar::platform {
namespace {

// A flat mesh: every point in the middle of a 200 x 100 pixel box at (100, 50),
// except the points that span it and the ones a test moves.
std::vector<FacePoint> mesh() {
    std::vector<FacePoint> m(kMeshPoints, FacePoint{200, 100});
    m[10] = {100, 50};   // top left of the box (image pixels, y down)
    m[152] = {300, 150};  // bottom right
    return m;
}

TEST(FaceMeshRegions, RegionsAreNormalisedInTheBoxWithTheOriginAtTheLowerLeft) {
    auto m = mesh();
    m[78] = {150, 140};  // first inner-lip point: left, low in the picture
    const auto f = faceFromMesh(m, 400, 200);
    ASSERT_TRUE(f);
    EXPECT_DOUBLE_EQ(f->boundingBox.x, 0.25);
    EXPECT_DOUBLE_EQ(f->boundingBox.y, 1 - 150.0 / 200);
    EXPECT_DOUBLE_EQ(f->boundingBox.width, 0.5);
    EXPECT_DOUBLE_EQ(f->boundingBox.height, 0.5);
    const auto& inner = *f->landmarks->innerLips;
    ASSERT_EQ(inner.size(), MeshRegionIndices::innerLips().size());
    EXPECT_DOUBLE_EQ(inner[0].x, 0.25);
    EXPECT_DOUBLE_EQ(inner[0].y, 0.1);
    for (const auto* r : {&f->landmarks->outerLips, &f->landmarks->leftEye, &f->landmarks->rightEye,
                          &f->landmarks->leftEyebrow, &f->landmarks->rightEyebrow, &f->landmarks->nose})
        EXPECT_GE((*r)->size(), 2u);
}

TEST(FaceMeshRegions, ABadMeshGivesNoFace) {
    auto m = mesh();
    m[300].y = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(faceFromMesh(m, 400, 200));
    EXPECT_FALSE(faceFromMesh(std::vector<FacePoint>(kMeshPoints, FacePoint{5, 5}), 400, 200));  // no extent
    EXPECT_FALSE(faceFromMesh(std::vector<FacePoint>(10), 400, 200));
}

TEST(FaceMeshRegions, HeadAnglesAreMeasuredWithYUp) {
    // The left eye higher in the picture (smaller y): a positive roll.
    auto a = headAngles({100, 100}, {200, 90}, {150, 130}, {60, 120}, {240, 120});
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->roll, std::atan2(10, 100), 1e-12);
    EXPECT_NEAR(a->yaw, 0.0, 1e-12);
    // The nose three quarters of the way toward the left side: turned toward larger x.
    a = headAngles({100, 100}, {200, 100}, {195, 130}, {60, 120}, {240, 120});
    ASSERT_TRUE(a);
    EXPECT_NEAR(a->yaw, std::asin(0.5), 1e-12);
    EXPECT_FALSE(headAngles({100, 100}, {100, 100}, {150, 130}, {60, 120}, {240, 120}));
}

}  // namespace
}  // namespace wenmar::platform

// How the camera's access status reads on Linux, where nobody is asked.
#include "platform/camera/linux/GstCaptureSession.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wenmar::platform::linux_ {
namespace {

TEST(CameraAuthorization, DeniedOnlyForADeviceWithoutAccess) {
    EXPECT_EQ(cameraAuthorizationFor(true, EACCES), CameraAuthorization::Denied);
    EXPECT_EQ(cameraAuthorizationFor(true, EPERM), CameraAuthorization::Denied);
    EXPECT_EQ(cameraAuthorizationFor(true, EBUSY), CameraAuthorization::Authorized);
    EXPECT_EQ(cameraAuthorizationFor(true, 0), CameraAuthorization::Authorized);
    EXPECT_EQ(cameraAuthorizationFor(false, ENOENT), CameraAuthorization::Authorized);
}

}  // namespace
}  // namespace wenmar::platform::linux_

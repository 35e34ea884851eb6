#pragma once
#include "platform/Platform.h"

#include <memory>

namespace wenmar::platform::linux_ {

// Owns the Linux implementation of every platform service for one run.
class LinuxPlatform {
public:
    // Opens the display (X11); nothing when there is none.
    static std::unique_ptr<LinuxPlatform> create(int* argc, char*** argv);
    ~LinuxPlatform();
    const Platform& platform() const { return platform_; }
    App& app() const { return *platform_.app; }

private:
    LinuxPlatform() = default;
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Platform platform_;
};

}  // namespace wenmar::platform::linux_

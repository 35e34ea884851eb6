#pragma once
#include <string>

namespace wenmar::platform {

// Hands things to the desktop: links to the user's browser, files to the file manager.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the URL with the desktop's handler for its scheme; false when none took it.
    virtual bool openURL(const std::string& url) = 0;
    // Shows the file in the file manager (or its folder when that is all it can do).
    virtual void reveal(const std::string& path) = 0;
};

}  // namespace wenmar::platform

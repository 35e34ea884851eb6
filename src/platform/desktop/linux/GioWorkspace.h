#pragma once
#include "platform/desktop/Workspace.h"

namespace wenmar::platform::linux_ {

// Links go to the desktop's default handler; files to the file manager over D-Bus.
class GioWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override;
    void reveal(const std::string& path) override;
};

}  // namespace wenmar::platform::linux_

#pragma once
#include "platform/desktop/Screens.h"

namespace wenmar::platform::linux_ {

// The monitors GDK reports; the visible frame is each monitor's work area.
class GdkScreens final : public Screens {
public:
    std::vector<Screen> screens() const override;
    std::optional<Screen> mainScreen() const override;
};

}  // namespace wenmar::platform::linux_

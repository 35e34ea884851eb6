#pragma once
#include "platform/desktop/Screens.h"

#include <memory>

namespace wenmar::platform::linux_ {

// The monitors GDK reports; the visible frame is each monitor's work area.
class GdkScreens final : public Screens {
public:
    GdkScreens();
    ~GdkScreens() override;
    GdkScreens(const GdkScreens&) = delete;
    GdkScreens& operator=(const GdkScreens&) = delete;

    std::vector<Screen> screens() const override;
    std::optional<Screen> mainScreen() const override;
    bool composited() const override;
    void onCompositedChanged(std::function<void()> handler) override;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace wenmar::platform::linux_

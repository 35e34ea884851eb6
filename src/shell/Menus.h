#pragma once
#include "platform/Platform.h"

#include <functional>
#include <string>

namespace wenmar::shell {

class AppDelegate;

// The main menu (key equivalents on our windows), the status item with its menu,
// and the menu actions that are not scene or window operations.
class Menus {
public:
    static constexpr const char* kSupportPage = "https://wenmar.app/support";

    Menus(AppDelegate& delegate, const platform::Platform& platform) : d_(delegate), p_(platform) {}
    void buildMainMenu();
    void buildStatusItem();

    void toggleUI();
    void size(double scale);
    void resetPlace();
    void toggleTop();
    void togglePass();
    void reload();
    void quit();
    void openHelp();
    void showDiagnostics();

    // The diagnostics alert's informative text.
    std::string diagnosticsText(const std::string& pageText) const;

private:
    // A menu action that calls the delegate while it exists.
    std::function<void()> action(void (AppDelegate::*fn)());
    AppDelegate& d_;
    const platform::Platform& p_;
};

}  // namespace wenmar::shell

/*
 * Creates and removes the temporary folder, and points one Platform at the fakes held beside it.
 */
#include "fakes/FakePlatform.h"

#include <cstdlib>
#include <string>

namespace wenmar::fakes {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wenmar-test-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl and creates the folder. On failure path_ stays empty,
    // and the destructor then has nothing to remove.
    if (char* made = mkdtemp(tmpl.data())) path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

FakePlatform::FakePlatform() : defaults(std::make_unique<base::Defaults>(dir / "defaults.json")) {
    platform.loop = &loop;
    platform.defaults = defaults.get();
    platform.app = &app;
    platform.screens = &screens;
    platform.windows = &windows;
    platform.webViews = &webViews;
    platform.bus = &bus;
    platform.alerts = &alerts;
    platform.workspace = &workspace;
    platform.monitors = &monitors;
    platform.mainMenu = &mainMenu;
    platform.statusBar = &statusBar;
    platform.pointer = &pointer;
}

}  // namespace wenmar::fakes

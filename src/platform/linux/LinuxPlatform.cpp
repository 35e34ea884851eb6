/*
 * Builds the Linux services in one call and keeps them for the run. Parts owns the objects, while
 * the Platform struct beside it is filled with plain pointers into Parts and so must not be used
 * after its LinuxPlatform is gone. Creation opens the display first, then makes Parts, then the
 * services that need another's address or a folder, and hands out each pointer once its object
 * exists.
 */
#include "platform/linux/LinuxPlatform.h"

#include "base/Defaults.h"
#include "base/GLibLoop.h"
#include "base/Http.h"
#include "base/Paths.h"
#include "platform/desktop/linux/AccelMainMenu.h"
#include "platform/desktop/linux/AppIndicatorStatusBar.h"
#include "platform/desktop/linux/DBusInstanceBus.h"
#include "platform/desktop/linux/GdkEventMonitors.h"
#include "platform/desktop/linux/GdkScreens.h"
#include "platform/desktop/linux/GioWorkspace.h"
#include "platform/desktop/linux/GtkAlerts.h"
#include "platform/desktop/linux/GtkApp.h"
#include "platform/desktop/linux/GtkPanel.h"
#include "platform/desktop/linux/StandardActions.h"
#include "platform/desktop/linux/X11Pointer.h"
#include "platform/camera/linux/GstCaptureSession.h"
#include "platform/secrets/linux/LinuxSecretStore.h"
#include "platform/linux/LazyServices.h"
#include "platform/web/linux/WebKitView.h"
#include "platform/web/linux/WebKitWindow.h"
#include "platform/account/linux/LinuxAppleSignIn.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace wenmar::platform::linux_ {

// Members are destroyed from last to first, so a member stands below what it points to: loop above
// the services that keep its address, app above the panel factory, standardActions above the menu
// and the status bar. Keep that order when adding or moving one.
struct LinuxPlatform::Parts {
    base::GLibLoop loop;
    std::unique_ptr<base::Defaults> defaults;
    GtkApp app;
    GdkScreens screens;
    std::unique_ptr<GtkPanelFactory> windows;
    WebKitViewFactory webViews;
    std::unique_ptr<DBusInstanceBus> bus;
    GtkAlerts alerts;
    GioWorkspace workspace;
    std::unique_ptr<GdkEventMonitors> monitors;
    std::unique_ptr<StandardActions> standardActions;
    std::unique_ptr<AccelMainMenu> mainMenu;
    std::unique_ptr<AppIndicatorStatusBar> statusBar;
    X11Pointer pointer;
    // After the loop: the client ends (and drops late completions) before the loop goes.
    base::Http http;
    std::unique_ptr<SecretStore> secrets = makeSecretStore();
    // The heavy services load their modules when first used.
    LazyAudioEngines audio;
    LazyPermissions permissions{loop};
    std::unique_ptr<LazyRecognizers> recognizers;
    LazySynthesizer synthesizer{loop};
    LazyAudioFiles audioFiles;
    LazyComposer composer;
    WebKitWindowFactory webWindows;
    LinuxAppleSignIn appleSignIn{loop};
    std::unique_ptr<GstCaptureSession> camera;
    std::unique_ptr<LazyFaceDetector> faces;
};

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(int* argc, char*** argv) {
    // Transparency, input shapes and keep-above are X11 window properties.
    gdk_set_allowed_backends("x11");
    // The backend choice must come before the display is opened, and the GTK objects in Parts
    // after it, so this test sits between the two. On failure nothing has been built yet.
    if (!gtk_init_check(argc, argv)) return nullptr;
    auto lp = std::unique_ptr<LinuxPlatform>(new LinuxPlatform());
    lp->parts_ = std::make_unique<Parts>();
    auto& parts = *lp->parts_;
    parts.defaults = std::make_unique<base::Defaults>(base::Defaults::standardPath());
    parts.windows = std::make_unique<GtkPanelFactory>(parts.app);
    parts.bus = std::make_unique<DBusInstanceBus>();
    // The lambda asks the app when it is called instead of storing one answer now.
    parts.monitors = std::make_unique<GdkEventMonitors>([app = &parts.app] { return app->naturalScrolling(); });
    parts.standardActions = std::make_unique<StandardActions>(parts.app);
    parts.mainMenu = std::make_unique<AccelMainMenu>(*parts.standardActions);
    parts.statusBar = std::make_unique<AppIndicatorStatusBar>(*parts.standardActions);
    Platform& p = lp->platform_;
    p.loop = &parts.loop;
    p.defaults = parts.defaults.get();
    p.app = &parts.app;
    p.screens = &parts.screens;
    p.windows = parts.windows.get();
    p.webViews = &parts.webViews;
    p.bus = parts.bus.get();
    p.alerts = &parts.alerts;
    p.workspace = &parts.workspace;
    p.http = &parts.http;
    p.secrets = parts.secrets.get();
    p.monitors = parts.monitors.get();
    p.mainMenu = parts.mainMenu.get();
    p.statusBar = parts.statusBar.get();
    p.pointer = &parts.pointer;
    p.audio = &parts.audio;
    // A program in /opt/x/bin looks for /opt/x/share/wenmar. If that is no folder, or cannot be
    // examined, resources keeps its default.
    auto share = base::paths::executableFolder() / ".." / "share" / "wenmar";
    std::error_code ec;
    if (std::filesystem::is_directory(share, ec)) p.resources = share.lexically_normal();
    // Made this late because it takes the resource folder, which is settled just above.
    parts.recognizers = std::make_unique<LazyRecognizers>(p.resources);
    p.recognizers = parts.recognizers.get();
    p.permissions = &parts.permissions;
    p.synthesizer = &parts.synthesizer;
    p.audioFiles = &parts.audioFiles;
    p.composer = &parts.composer;
    p.webWindows = &parts.webWindows;
    p.appleSignIn = &parts.appleSignIn;
    // WENMAR_CAMERA: a GStreamer source that stands in for the camera device.
    CameraOptions camera;
    if (const char* source = std::getenv("WENMAR_CAMERA")) camera.source = source;
    // The raw loop pointer holds because the camera is destroyed before the loop.
    camera.clock = [loop = &parts.loop] { return loop->now(); };
    parts.camera = std::make_unique<GstCaptureSession>(std::move(camera));
    p.camera = parts.camera.get();
    auto models = p.resources / "face-models";
    // The empty test matters: an empty path joined with "face-models" is relative and would be
    // looked up in the current folder.
    if (p.resources.empty() || !std::filesystem::is_directory(models, ec)) models = WENMAR_FACE_MODELS_DIR;
    parts.faces = std::make_unique<LazyFaceDetector>(models);
    p.faces = parts.faces.get();
    return lp;
}

// This body runs before parts_ is destroyed, so the defaults still exist to be flushed. The null
// tests cover a create() that threw before making them.
LinuxPlatform::~LinuxPlatform() {
    if (parts_ && parts_->defaults) parts_->defaults->flush();
}

}  // namespace wenmar::platform::linux_

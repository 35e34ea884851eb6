/*
 * Builds the Linux services once and publishes them as plain pointers in a Platform. create opens
 * the display, constructs the Parts, fills in those that depend on others, and wires each into
 * platform_. Parts owns the objects while Platform only points at them, so the pointers are good
 * just as long as the LinuxPlatform lives. The order in create matters: the resources folder must
 * be known before the recognizers and the face models are set up.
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
#include "platform/audio/linux/LinuxAudio.h"
#include "platform/media/linux/LinuxMedia.h"
#include "platform/camera/linux/GstCaptureSession.h"
#include "platform/vision/linux/OpenCvFaceDetector.h"
#include "platform/speech/linux/LinuxPermissions.h"
#include "platform/secrets/linux/LinuxSecretStore.h"
#include "platform/speech/linux/LinuxSpeechRecognizers.h"
#include "platform/speech/linux/EspeakSynthesizer.h"
#include "platform/audio/linux/PulseAudioDevice.h"
#include "platform/web/linux/WebKitView.h"
#include "platform/web/linux/WebKitWindow.h"
#include "platform/account/linux/LinuxAppleSignIn.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace wenmar::platform::linux_ {

// Members are destroyed in reverse order of declaration, so a part must stand below whatever it
// refers to: the menu and the status bar below standardActions, that below app, and everything
// that uses the loop below loop. Parts held by an empty unique_ptr need arguments and are made in
// create.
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
    std::unique_ptr<AudioEngineFactory> audio = makeAudioEngineFactory();
    std::unique_ptr<Permissions> permissions = makePermissions();
    std::unique_ptr<SpeechRecognizers> recognizers;
    std::unique_ptr<SpeechSynthesizer> synthesizer;
    std::unique_ptr<AudioFileWriterFactory> audioFiles = makeAudioFileWriterFactory();
    std::unique_ptr<MediaComposer> composer = makeMediaComposer();
    WebKitWindowFactory webWindows;
    // Initialised from a sibling member, which works only because loop is declared, and so
    // constructed, earlier.
    LinuxAppleSignIn appleSignIn{loop};
    std::unique_ptr<GstCaptureSession> camera;
    std::unique_ptr<OpenCvFaceDetector> faces;
};

std::unique_ptr<LinuxPlatform> LinuxPlatform::create(int* argc, char*** argv) {
    // Transparency, input shapes and keep-above are X11 window properties.
    gdk_set_allowed_backends("x11");
    // The backend choice has to come before this call, since it opens the display. Unlike gtk_init
    // it reports failure instead of ending the process, so the caller gets a null pointer.
    if (!gtk_init_check(argc, argv)) return nullptr;
    auto lp = std::unique_ptr<LinuxPlatform>(new LinuxPlatform());
    lp->parts_ = std::make_unique<Parts>();
    auto& parts = *lp->parts_;
    parts.defaults = std::make_unique<base::Defaults>(base::Defaults::standardPath());
    parts.windows = std::make_unique<GtkPanelFactory>(parts.app);
    parts.bus = std::make_unique<DBusInstanceBus>();
    // The lambda keeps a pointer to app, which stays valid because Parts lives on the heap and app
    // outlives monitors.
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
    p.audio = parts.audio.get();
    auto share = base::paths::executableFolder() / ".." / "share" / "wenmar";
    std::error_code ec;
    // From /opt/w/bin the path /opt/w/bin/../share/wenmar becomes /opt/w/share/wenmar. The error
    // code overload turns a missing folder into false instead of an exception, and resources is
    // then left as it was.
    if (std::filesystem::is_directory(share, ec)) p.resources = share.lexically_normal();
    parts.recognizers = makeSpeechRecognizers(p.resources);
    p.recognizers = parts.recognizers.get();
    p.permissions = parts.permissions.get();
    // The synthesizer gets a way to make audio devices rather than a finished one.
    parts.synthesizer = std::make_unique<EspeakSynthesizer>(parts.loop, [] { return std::make_unique<PulseAudioDevice>(); });
    p.synthesizer = parts.synthesizer.get();
    p.audioFiles = parts.audioFiles.get();
    p.composer = parts.composer.get();
    p.webWindows = &parts.webWindows;
    p.appleSignIn = &parts.appleSignIn;
    // WENMAR_CAMERA: a GStreamer source that stands in for the camera device.
    CameraOptions camera;
    if (const char* source = std::getenv("WENMAR_CAMERA")) camera.source = source;
    // The camera reads time from the same loop as the rest, which is declared first in Parts and
    // so outlives it.
    camera.clock = [loop = &parts.loop] { return loop->now(); };
    parts.camera = std::make_unique<GstCaptureSession>(std::move(camera));
    p.camera = parts.camera.get();
    auto models = p.resources / "face-models";
    // Without a resources folder, or with one that has no face-models in it, the folder set at
    // build time is used.
    if (p.resources.empty() || !std::filesystem::is_directory(models, ec)) models = WENMAR_FACE_MODELS_DIR;
    parts.faces = std::make_unique<OpenCvFaceDetector>(FaceModels::in(models));
    p.faces = parts.faces.get();
    return lp;
}

LinuxPlatform::~LinuxPlatform() {
    // Runs before the members go, so the settings are flushed while every part still exists. Both
    // tests matter when create is left by an exception before the defaults were made.
    if (parts_ && parts_->defaults) parts_->defaults->flush();
}

}  // namespace wenmar::platform::linux_

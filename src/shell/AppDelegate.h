#pragma once
#include "base/Json.h"
#include "base/Loop.h"
#include "pagehost/WebFolder.h"
#include "platform/desktop/EventMonitors.h"
#include "platform/desktop/Menu.h"
#include "platform/desktop/StatusItem.h"
#include "platform/Platform.h"
#include "platform/desktop/Window.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform {
class WebView;
}
namespace wenmar::ai {
class AIBridge;
}
namespace wenmar::voice {
class SpeechBridge;
class VoiceBridge;
}  // namespace wenmar::voice
namespace wenmar::studio {
class StudioBridge;
}

namespace wenmar::shell {

class FloatChannel;
class Walker;
class ScrollGestures;
class ClickThroughProbe;
class Menus;

// A date long before any real event.
inline constexpr double kDistantPast = -63113904000.0;

// Owns everything that lives for the run and runs the launch sequence, the scenes
// and the "float" channel. Main thread only.
class AppDelegate final : public platform::WindowDelegate {
public:
    static constexpr const char* kTakeover = "com.tolvanek.mirlet.float.takeover";

    AppDelegate(const platform::Platform& platform, pagehost::WebFolderPlaces places);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // Scenes and poses.
    void setScene(const std::string& name);
    void pose(const std::string& name);
    void sceneRoom() { setScene("room"); }
    void sceneStage() { setScene("stage"); }
    void sceneFloat() { setScene("float"); }
    void poseStand() { pose("stand1"); }
    void poseStand2() { pose("stand2"); }
    void poseStand3() { pose("stand3"); }
    void poseLeanL() { pose("leanL"); }
    void poseLeanR() { pose("leanR"); }
    void poseFloor() { pose("floor"); }
    void toggleShown();
    void showMain();

    // The "float" channel.
    void onFloatMessage(const base::Json& body);

    // Walking, scroll gestures and the click-through probe.
    void walkTick();
    void probe();

    // Menu actions (the scene, pose and show actions are above).
    void toggleUI();
    void sizeSmall();
    void sizeMedium();
    void sizeLarge();
    void resetPlace();
    void toggleTop();
    void togglePass();
    void reload();
    void quit();
    void openHelp();
    void showDiagnostics();

    // WindowDelegate
    bool windowShouldClose() override;
    void windowDidMove() override { remember(); }
    void windowDidResize() override { remember(); }

    std::optional<platform::Rect> savedWindowFrame() const;

    // What the delegate's helpers hold to know it still exists.
    std::weak_ptr<bool> lifetime() const { return alive_; }

    // State, as the menus, the walk and the probe read and write it.
    std::unique_ptr<platform::Window> panel;
    std::shared_ptr<platform::WebView> web;
    std::unique_ptr<platform::StatusItem> statusItem;
    base::TimerHandle timer;
    std::unique_ptr<platform::MonitorToken> monitor;
    std::shared_ptr<ai::AIBridge> ai;
    std::shared_ptr<voice::SpeechBridge> speech;
    std::shared_ptr<voice::VoiceBridge> voice;
    std::shared_ptr<studio::StudioBridge> studio;
    static constexpr double aspect = 0.58;
    const std::string frameKey = "floatFrame";
    bool passThrough = true;
    bool onTop = true;
    std::shared_ptr<platform::MenuItem> topItem;
    std::shared_ptr<platform::MenuItem> passItem;
    std::shared_ptr<platform::MenuItem> showItem;
    const std::string shellVersion = "2.0（11-19）";
    double lastScroll = kDistantPast;
    double lastWalk = kDistantPast;
    std::unique_ptr<platform::MonitorToken> globalMonitor;
    double walkTarget = 0;
    double walkSpeed = 0;
    double walkX = 0;
    double walkStamp = kDistantPast;
    base::TimerHandle walkTimer;
    std::map<std::string, std::string> sceneTitles;
    std::string mode;
    std::optional<std::filesystem::path> webRoot;
    std::map<std::string, std::shared_ptr<platform::MenuItem>> sceneItems;
    long nProbe = 0;
    long nHit = 0;
    long nScroll = 0;
    long nMove = 0;
    long nZoom = 0;
    bool openedOnce = false;

private:
    void otherStarted(const std::optional<std::string>& object);
    void compositorChanged();
    void tellNoCompositor();
    void buildMainMenu();
    void buildStatusItem();
    void buildPanel(const std::filesystem::path& root);
    void makeWindow();
    void remember();
    std::string processText() const;
    platform::Rect visibleFrameOrFallback() const;

    const platform::Platform& p_;
    pagehost::WebFolderPlaces places_;
    // Completions and callbacks hold the delegate weakly through this token.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<FloatChannel> floatChannel_;
    std::unique_ptr<Walker> walker_;
    std::unique_ptr<ScrollGestures> gestures_;
    std::unique_ptr<ClickThroughProbe> probe_;
    std::unique_ptr<Menus> menus_;
    // The ordinary scene to go back to when the float scene cannot be shown.
    std::string ordinaryScene_ = "room";
    bool toldNoCompositor_ = false;
};

}  // namespace wenmar::shell

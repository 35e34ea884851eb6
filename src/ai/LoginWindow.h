#pragma once
#include "base/Json.h"
#include "platform/Platform.h"
#include "platform/web/WebWindow.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::platform {
class Screens;
class Window;
}  // namespace wenmar::platform

namespace wenmar::ai {

// The web sign-in window: a sign-in page that the page names, in an ordinary window
// beside the page's window, with one result: {"ok": true, "provider": "web"} once the
// sign-in page reaches the scheme "wenmar-app", {"cancelled": true} when the user
// closes it, the sign-in page closes itself by script, or a newer sign-in replaces it.
// The sign-in shares the page's cookies; the window passes no token or cookie itself.
// Main thread only.
class LoginWindow final : public platform::WebWindowDelegate, public std::enable_shared_from_this<LoginWindow> {
public:
    using Done = std::function<void(const base::Json& result)>;

    static constexpr double width = 460, height = 680;
    static constexpr double popupWidth = 480, popupHeight = 640;
    static constexpr double loadTimeout = 60;
    static constexpr const char* userAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/18.2 Safari/605.1.15";
    static constexpr const char* callbackScheme = "wenmar-app";

    // Cancels an open sign-in window, then opens a new one for url beside near
    // (nullptr: none).
    static void open(const platform::Platform& platform, const std::string& url, const platform::Window* near,
                     Done done);
    // The open sign-in window, or none.
    static std::shared_ptr<LoginWindow> current;

    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    // The window's bottom-left origin: left of near (or overlapping it where that does
    // not fit) and 60 points below its top, else centred on the main screen.
    static Point origin(double w, double h, const platform::Window* near, const platform::Screens* screens);

    // Delivers the result once and closes everything.
    void finish(const base::Json& result);

    // WebWindowDelegate
    bool decideNavigation(platform::WebWindow& from, const std::optional<std::string>& url) override;
    platform::WebWindow* createWindow(platform::WebWindow& opener, const std::optional<std::string>& url,
                                      const Maker& make) override;
    void webViewDidClose(platform::WebWindow& view) override;
    void windowWillClose(platform::WebWindow& closing) override;

    LoginWindow(const platform::Platform& platform, Done done);  // use open()
    ~LoginWindow() override;

private:
    static bool isCallback(const std::optional<std::string>& url);
    void show(const std::string& url, const platform::Window* near);
    void closePopups();
    // A window goes away later: its own page event may be what ends it.
    void retire(std::unique_ptr<platform::WebWindow> w);
    void clearCurrent();

    const platform::Platform& platform_;
    std::unique_ptr<platform::WebWindow> window_;
    Done done_;
    std::vector<std::unique_ptr<platform::WebWindow>> popups_;
    bool finished_ = false;
};

}  // namespace wenmar::ai

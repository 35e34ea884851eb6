#pragma once
#include "ai/KeyStore.h"
#include "base/Json.h"
#include "platform/Platform.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace wenmar::platform {
class WebView;
class Window;
}

namespace wenmar::ai {

// The native end of the page channel "ai": provider keys kept on the device, the page's
// AI requests relayed with the key written into the headers it names, links opened in
// the browser. The page never receives a key, only which providers have one.
class AIBridge {
public:
    explicit AIBridge(const platform::Platform& platform);
    ~AIBridge();
    AIBridge(const AIBridge&) = delete;
    AIBridge& operator=(const AIBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // The window that shows the page's web view now (nullptr: none), for the sign-ins.
    void setPageWindow(std::function<const platform::Window*()> window) { pageWindow_ = std::move(window); }
    // A message of the page on this bridge's channel (main thread). Never answers at once.
    void onMessage(const base::Json& body);
    // The one bridge of the run, for the page store.
    static std::weak_ptr<AIBridge> shared;

    // The providers that may hold a key, in report order.
    static constexpr std::array<const char*, 4> providers = {"claude", "openai", "deepseek", "wenmar"};
    // The keyring service of the stored keys.
    static constexpr const char* service = "com.tolvanek.mirlet.shell.ai";

    // Relays one request of the page (main thread).
    void request(const base::Json& body);
    // Opens an https link in the user's browser; anything else is ignored.
    void openInBrowser(const base::Json& body);
    void reportKeys();
    // The answer of one relayed request.
    void finish(const std::string& id, int status, const std::string& text, const std::optional<std::string>& error);
    // Registration: posts the page's body to the address it names and keeps the token
    // as the key of "wenmar".
    void registerAccount(const base::Json& body);
    void appleLogin(const base::Json& body);
    void webLogin(const base::Json& body);
    // The window that presents Sign in with Apple: the page's (nullptr: the system's choice).
    const platform::Window* loginAnchor() const;
    void loginResult(const base::Json& result);
    void registered(const base::Json& result);
    // Evaluates the script in the page, always later on the main thread.
    void call(std::string script);

    // One value as JSON text for a page script; "null" when it cannot be encoded.
    static std::string json(const base::Json& value);
    // Whether plain http may go to the host: loopback names and addresses of the local
    // network that the page may name for a provider of its own.
    static bool isLocal(const std::optional<std::string>& host);

    // Safe from any thread.
    std::optional<std::string> loadKey(const std::string& provider) { return keys_.loadKey(provider); }
    // False when the storage refused the key (it is still used for the rest of the run).
    bool saveKey(const std::string& key, const std::string& provider) { return keys_.saveKey(key, provider); }

private:
    static bool isProvider(const std::string& name);

    const platform::Platform& platform_;
    std::weak_ptr<platform::WebView> webView_;
    std::function<const platform::Window*()> pageWindow_;
    // The running Sign in with Apple request, by number; none when idle.
    std::optional<unsigned> appleController_;
    unsigned appleRuns_ = 0;
    KeyStore keys_;
    // Late work (HTTP completions, posted calls) checks this before touching the bridge.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace wenmar::ai

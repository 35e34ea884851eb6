#pragma once
#include "base/Json.h"
#include "platform/Platform.h"

#include <memory>

namespace wenmar::platform {
class WebView;
}

namespace wenmar::ai {

class AIBridge {
public:
    explicit AIBridge(const platform::Platform& platform);
    ~AIBridge();
    AIBridge(const AIBridge&) = delete;
    AIBridge& operator=(const AIBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);
    // The one bridge of the run, for the page store.
    static std::weak_ptr<AIBridge> shared;

private:
    const platform::Platform& platform_;
    std::weak_ptr<platform::WebView> webView_;
};

}  // namespace wenmar::ai

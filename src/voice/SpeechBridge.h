#pragma once
#include "base/Json.h"
#include "platform/Platform.h"

#include <memory>

namespace wenmar::platform {
class WebView;
}

namespace wenmar::voice {

class SpeechBridge {
public:
    explicit SpeechBridge(const platform::Platform& platform);
    ~SpeechBridge();
    SpeechBridge(const SpeechBridge&) = delete;
    SpeechBridge& operator=(const SpeechBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);

private:
    const platform::Platform& platform_;
    std::weak_ptr<platform::WebView> webView_;
};

}  // namespace wenmar::voice

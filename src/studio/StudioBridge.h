#pragma once
#include "base/Json.h"
#include "platform/Platform.h"

#include <memory>

namespace wenmar::platform {
class WebView;
}

namespace wenmar::voice {
class VoiceBridge;
}

namespace wenmar::studio {

class StudioRecorder;

class StudioBridge {
public:
    explicit StudioBridge(const platform::Platform& platform);
    ~StudioBridge();
    StudioBridge(const StudioBridge&) = delete;
    StudioBridge& operator=(const StudioBridge&) = delete;

    void setWebView(std::weak_ptr<platform::WebView> webView) { webView_ = std::move(webView); }
    // A message of the page on this bridge's channel (main thread).
    void onMessage(const base::Json& body);
    void setVoice(std::weak_ptr<voice::VoiceBridge> voice) { voice_ = std::move(voice); }

    // One message to the page, always by way of the main queue (any thread).
    void send(const base::Json& message);

    StudioRecorder& recorder() { return *recorder_; }

private:
    const platform::Platform& platform_;
    std::weak_ptr<platform::WebView> webView_;
    std::weak_ptr<voice::VoiceBridge> voice_;
    // Checked by every hop to the main thread: the bridge is still there.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<StudioRecorder> recorder_;
};

}  // namespace wenmar::studio

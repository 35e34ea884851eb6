#pragma once
#include "platform/web/WebView.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace wenmar::fakes {

// Records what the native side does to the page. Evaluations complete only when the
// test says so (completeAll), with the result it chooses.
class FakeWebView final : public platform::WebView {
public:
    explicit FakeWebView(platform::WebViewConfiguration config = {}) : config(std::move(config)) {}

    void setDocumentStartScript(const std::string& source) override { userScript = source; }
    void evaluate(const std::string& script, platform::ScriptCompletion completion) override {
        scripts.push_back(script);
        if (completion) pending.emplace_back(script, std::move(completion));
    }
    bool load(const std::string& url, double timeout) override {
        loads.push_back(url);
        loadTimeout = timeout;
        return true;
    }
    void reload() override { ++reloads; }
    void setDrawsBackground(bool d) override { draws = d; }
    bool drawsBackground() const override { return draws; }
    void setInspectable(bool i) override { inspectable = i; }
    void setFrame(const platform::Rect& f) override { frame = f; }

    // Delivers a page message on a channel, as the page's postMessage would.
    bool post(const std::string& channel, const base::Json& body);
    // Completes every pending evaluation (and any they start) with result.
    void completeAll(const platform::ScriptResult& result = {base::Json(1), ""});

    platform::WebViewConfiguration config;
    std::string userScript;
    std::vector<std::string> scripts;
    std::deque<std::pair<std::string, platform::ScriptCompletion>> pending;
    std::vector<std::string> loads;
    double loadTimeout = 0;
    int reloads = 0;
    bool draws = true;
    bool inspectable = false;
    platform::Rect frame;
};

class FakeWebViewFactory final : public platform::WebViewFactory {
public:
    std::shared_ptr<platform::WebView> makeWebView(const platform::Rect& frame,
                                                   platform::WebViewConfiguration config) override {
        last = std::make_shared<FakeWebView>(std::move(config));
        last->frame = frame;
        return last;
    }
    std::shared_ptr<FakeWebView> last;
};

}  // namespace wenmar::fakes

#pragma once
#include "platform/web/WebWindow.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::fakes {

class FakeWebWindow;

// What a fake web window went through; kept by the factory after the window is gone.
struct FakeWebWindowState {
    platform::WebWindowSpec spec;
    std::vector<std::pair<std::string, double>> loads;  // url, time-out
    const void* parent = nullptr;                       // the window it is kept above
    int madeKey = 0;
    bool closed = false;
    bool destroyed = false;
    FakeWebWindow* window = nullptr;  // while it lives
};

// A web window that shows nothing: the test plays its page's part (navigations, new
// windows, script closes) and the user's (the close button).
class FakeWebWindow final : public platform::WebWindow {
public:
    FakeWebWindow(std::shared_ptr<FakeWebWindowState> state, std::vector<std::shared_ptr<FakeWebWindowState>>* made)
        : state_(std::move(state)), made_(made) {
        state_->window = this;
    }
    ~FakeWebWindow() override {
        state_->destroyed = true;
        state_->window = nullptr;
    }

    bool load(const std::string& url, double timeout) override {
        state_->loads.emplace_back(url, timeout);
        return true;
    }
    platform::Rect frame() const override { return state_->spec.frame; }
    std::string title() const override { return state_->spec.title; }
    void attachAbove(const platform::Window& parent) override { state_->parent = &parent; }
    void attachAbove(const platform::WebWindow& parent) override { state_->parent = &parent; }
    void detachFromParent() override { state_->parent = nullptr; }
    void makeKeyAndOrderFront() override { ++state_->madeKey; }
    void close() override { state_->closed = true; }

    // The page navigates; whether the delegate let it go ahead.
    bool navigate(const std::optional<std::string>& url) {
        auto* d = state_->spec.delegate;
        return state_->closed || !d ? false : d->decideNavigation(*this, url);
    }
    // The page opens a window by script; the popup made, if any.
    platform::WebWindow* openWindow(const std::optional<std::string>& url);
    void scriptClose() {
        if (!state_->closed && state_->spec.delegate) state_->spec.delegate->webViewDidClose(*this);
    }
    // The user presses the close button.
    void userClose() {
        if (state_->closed) return;
        auto* d = state_->spec.delegate;
        close();
        if (d) d->windowWillClose(*this);
    }

private:
    std::shared_ptr<FakeWebWindowState> state_;
    std::vector<std::shared_ptr<FakeWebWindowState>>* made_;
};

class FakeWebWindowFactory final : public platform::WebWindowFactory {
public:
    std::unique_ptr<platform::WebWindow> makeWebWindow(const platform::WebWindowSpec& spec) override {
        return make(spec, &made);
    }
    static std::unique_ptr<FakeWebWindow> make(const platform::WebWindowSpec& spec,
                                               std::vector<std::shared_ptr<FakeWebWindowState>>* made) {
        auto state = std::make_shared<FakeWebWindowState>();
        state->spec = spec;
        made->push_back(state);
        return std::make_unique<FakeWebWindow>(state, made);
    }
    // Every window made, sign-in windows and popups, in order.
    std::vector<std::shared_ptr<FakeWebWindowState>> made;
};

inline platform::WebWindow* FakeWebWindow::openWindow(const std::optional<std::string>& url) {
    auto* d = state_->spec.delegate;
    if (state_->closed || !d) return nullptr;
    auto* made = made_;
    return d->createWindow(*this, url, [made](const platform::WebWindowSpec& spec) {
        return std::unique_ptr<platform::WebWindow>(FakeWebWindowFactory::make(spec, made));
    });
}

}  // namespace wenmar::fakes

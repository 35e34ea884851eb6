#include "platform/web/linux/DeliveryWindow.h"

namespace wenmar::platform::linux_ {

std::shared_ptr<DeliveryWindow> DeliveryWindow::make(WebKitWebView* view, size_t limit, unsigned stallMs) {
    return std::shared_ptr<DeliveryWindow>(new DeliveryWindow(view, limit, stallMs));
}

DeliveryWindow::DeliveryWindow(WebKitWebView* view, size_t limit, unsigned stallMs)
    : view_(view), limit_(limit ? limit : 1), step_(limit / 8 ? limit / 8 : 1), stallMs_(stallMs) {
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

DeliveryWindow::~DeliveryWindow() {
    if (stallCheck_) g_source_remove(stallCheck_);
    if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

bool DeliveryWindow::open() const { return !view_ || stalled_ || handed_ - taken_ < limit_; }

void DeliveryWindow::handedOver(size_t bytes) {
    handed_ += bytes;
    // Several queries on their way keep the page's process busy while one comes back.
    if (handed_ - asked_ >= step_) ask();
}

void DeliveryWindow::ask() {
    asked_ = handed_;
    if (!view_) return;
    struct Asked {
        std::weak_ptr<DeliveryWindow> window;
        uint64_t upTo;
    };
    // A query that names no command: the page's process looks nothing up, runs no
    // script and answers "no", in order.
    webkit_web_view_can_execute_editing_command(
        view_, "", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* asked = static_cast<Asked*>(data);
            webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (auto window = asked->window.lock()) window->taken(asked->upTo);
            delete asked;
        },
        new Asked{weak_from_this(), asked_});
}

void DeliveryWindow::taken(uint64_t upTo) {
    if (upTo > taken_) taken_ = upTo;
    lastAnswer_ = g_get_monotonic_time();
    stalled_ = false;
    wakeWhileOpen();
}

void DeliveryWindow::wakeWhileOpen() {
    // One at a time: each woken read hands over more before the next is asked.
    while (open() && !waiting_.empty()) {
        auto first = waiting_.begin();
        auto wake = std::move(first->second);
        waiting_.erase(first);
        wake();
    }
}

uint64_t DeliveryWindow::whenOpen(std::function<void()> wake) {
    uint64_t ticket = nextTicket_++;
    waiting_.emplace(ticket, std::move(wake));
    // Nothing on its way to answer for: ask now, or it would wait for ever.
    if (asked_ <= taken_ && handed_ > taken_) ask();
    if (!stallCheck_ && stallMs_) stallCheck_ = g_timeout_add(stallMs_, onStallCheck, this);
    return ticket;
}

gboolean DeliveryWindow::onStallCheck(gpointer data) {
    auto* self = static_cast<DeliveryWindow*>(data);
    auto keep = self->shared_from_this();  // a woken read may drop the last other holder
    if (self->waiting_.empty()) {
        self->stallCheck_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (g_get_monotonic_time() - self->lastAnswer_ < gint64{self->stallMs_} * 1000) return G_SOURCE_CONTINUE;
    self->stallCheck_ = 0;
    self->stalled_ = true;
    self->wakeWhileOpen();
    return G_SOURCE_REMOVE;
}

void DeliveryWindow::cancel(uint64_t ticket) { waiting_.erase(ticket); }

}  // namespace wenmar::platform::linux_

#pragma once
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace wenmar::platform::linux_ {

// Bounds what the scheme responses of one web view have handed to WebKit and its
// page's process has not yet taken. WebKit reads a response's stream as fast as it
// answers and queues each piece for the page's process, so a large file would pile
// up in this process while the page takes it in at its own pace. The page's process
// answers a query only after every message sent to it before, so an answered query
// says that everything handed over before it is out of this process. Reads wait
// while more than `limit` bytes are on their way.
//
// A page's process that answers nothing for `stall` while reads wait may be waiting
// for one of them (a synchronous request, which WebKit keeps whole in this process
// until it ends): the reads then go on until it answers again.
class DeliveryWindow final : public std::enable_shared_from_this<DeliveryWindow> {
public:
    static std::shared_ptr<DeliveryWindow> make(WebKitWebView* view, size_t limit = size_t{2} << 20,
                                                unsigned stallMs = 500);
    ~DeliveryWindow();
    DeliveryWindow(const DeliveryWindow&) = delete;
    DeliveryWindow& operator=(const DeliveryWindow&) = delete;

    // Room for more. Always once the view is gone: its tasks are ending.
    bool open() const;
    // Counts bytes handed to WebKit.
    void handedOver(size_t bytes);
    // Calls wake once, when there is room again; the ticket takes it back.
    uint64_t whenOpen(std::function<void()> wake);
    void cancel(uint64_t ticket);

private:
    DeliveryWindow(WebKitWebView* view, size_t limit, unsigned stallMs);
    void ask();
    void taken(uint64_t upTo);
    void wakeWhileOpen();
    static gboolean onStallCheck(gpointer data);

    WebKitWebView* view_;  // weak: nulled when the view goes
    uint64_t limit_;
    uint64_t step_;
    unsigned stallMs_;
    uint64_t handed_ = 0;
    uint64_t taken_ = 0;
    uint64_t asked_ = 0;
    gint64 lastAnswer_ = 0;
    bool stalled_ = false;
    guint stallCheck_ = 0;
    uint64_t nextTicket_ = 1;
    std::map<uint64_t, std::function<void()>> waiting_;
};

}  // namespace wenmar::platform::linux_

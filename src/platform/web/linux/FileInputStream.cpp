/*
 * Serves an open descriptor to GIO as an input stream, paced by a DeliveryWindow. An asynchronous
 * read is answered at once while the window is open. Otherwise its task, buffer and count are
 * parked in the stream until the window wakes it or its cancellable fires, and whichever comes
 * first takes the task and disarms the other. One parking slot is enough because GInputStream
 * allows a single pending operation. Synchronous reads neither wait for the window nor count
 * towards it.
 */
#include "platform/web/linux/FileInputStream.h"

#include <unistd.h>

#include <cerrno>
#include <new>

struct WenmarFileStream {
    GInputStream parent;
    int fd;
    // What is still to come of the declared length.
    guint64 remaining;
    std::shared_ptr<wenmar::platform::linux_::DeliveryWindow> window;
    // The read that waits for room, if any.
    GTask* waiting;
    void* buffer;
    gsize count;
    // Zero means nothing is queued with the window, whose own tickets start at 1.
    uint64_t ticket;
    GSource* cancelled;
};
struct WenmarFileStreamClass {
    GInputStreamClass parent;
};

G_DEFINE_TYPE(WenmarFileStream, wenmar_file_stream, G_TYPE_INPUT_STREAM)

namespace {

WenmarFileStream* self(gpointer p) { return reinterpret_cast<WenmarFileStream*>(p); }

// Never past the declared length (a file that grew); an end before it is an error, so
// that WebKit fails the load instead of handing the page a short body as a success.
gssize readSome(WenmarFileStream* s, void* buffer, gsize count, GError** error) {
    // Zero is GIO's end of stream, so a length delivered in full ends cleanly, even when the file
    // has grown.
    if (s->remaining == 0 || count == 0) return 0;
    if (count > s->remaining) count = static_cast<gsize>(s->remaining);
    for (;;) {
        ssize_t n = read(s->fd, buffer, count);
        if (n > 0) s->remaining -= static_cast<guint64>(n);
        if (n == 0) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "the file ended before its length");
            return -1;
        }
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Kept first, as the GLib calls below may change errno.
        int e = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
        return -1;
    }
}

gssize readFn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    return readSome(self(stream), buffer, count, error);
}

// Answers the task with a read now; takes the task.
void answer(WenmarFileStream* s, GTask* task, void* buffer, gsize count) {
    GError* error = nullptr;
    // Checked before the file is touched: bytes read for a cancelled task would be lost, yet
    // already taken off the remaining length.
    if (g_task_return_error_if_cancelled(task)) {
        g_object_unref(task);
        return;
    }
    gssize n = readSome(s, buffer, count, &error);
    if (n < 0) {
        g_task_return_error(task, error);
    } else {
        // Counts what was read, not what was asked for: with 100 bytes remaining, a request for
        // 8192 adds 100.
        if (n > 0 && s->window) s->window->handedOver(static_cast<size_t>(n));
        g_task_return_int(task, n);
    }
    g_object_unref(task);
}

// Takes the waiting read off the window and the cancellable; hands back its task.
GTask* unwait(WenmarFileStream* s) {
    GTask* task = s->waiting;
    s->waiting = nullptr;
    if (s->window && s->ticket) s->window->cancel(s->ticket);
    s->ticket = 0;
    if (s->cancelled) {
        g_source_destroy(s->cancelled);
        g_source_unref(s->cancelled);
        s->cancelled = nullptr;
    }
    return task;
}

void readAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer data) {
    auto* s = self(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_source_tag(task, reinterpret_cast<gpointer>(readAsync));
    g_task_set_priority(task, priority);
    if (!s->window || s->window->open()) return answer(s, task, buffer, count);

    s->waiting = task;
    s->buffer = buffer;
    s->count = count;
    // The task holds the stream, so the stream outlives the wait.
    s->ticket = s->window->whenOpen([s] {
        s->ticket = 0;
        void* buffer = s->buffer;
        gsize count = s->count;
        answer(s, unwait(s), buffer, count);
    });
    // whenOpen only queues the wake, so the read is still parked here. A source runs in the task's
    // own context, whereas the cancelled signal would run inside whichever thread cancels.
    if (cancellable) {
        s->cancelled = g_cancellable_source_new(cancellable);
        g_source_set_callback(
            s->cancelled,
            G_SOURCE_FUNC(+[](GCancellable*, gpointer data) -> gboolean {
                auto* s = self(data);
                GTask* task = unwait(s);
                g_task_return_error_if_cancelled(task);
                g_object_unref(task);
                return G_SOURCE_REMOVE;
            }),
            s, nullptr);
        g_source_attach(s->cancelled, g_task_get_context(task));
    }
}

gssize readFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

gboolean closeFn(GInputStream* stream, GCancellable*, GError**) {
    auto* s = self(stream);
    if (s->fd >= 0) close(s->fd);
    // Marks the descriptor as gone, so that finalize does not close it again and hit a number the
    // process has since reused.
    s->fd = -1;
    return TRUE;
}

}  // namespace

static void wenmar_file_stream_finalize(GObject* object) {
    auto* s = self(object);
    if (s->fd >= 0) close(s->fd);
    // GObject frees the instance as raw memory and runs no C++ destructors, so the pointer built
    // in init is ended by hand.
    s->window.~shared_ptr();
    G_OBJECT_CLASS(wenmar_file_stream_parent_class)->finalize(object);
}

static void wenmar_file_stream_init(WenmarFileStream* s) {
    s->fd = -1;
    s->remaining = 0;
    // The instance memory is zeroed but no constructor has run. The pointer must be built in place
    // before fileInputStreamNew assigns to it.
    new (&s->window) std::shared_ptr<wenmar::platform::linux_::DeliveryWindow>();
    s->waiting = nullptr;
    s->ticket = 0;
    s->cancelled = nullptr;
}

static void wenmar_file_stream_class_init(WenmarFileStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = wenmar_file_stream_finalize;
    auto* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = readFn;
    stream->read_async = readAsync;
    stream->read_finish = readFinish;
    stream->close_fn = closeFn;
}

namespace wenmar::platform::linux_ {

GInputStream* fileInputStreamNew(int fd, uint64_t length, std::shared_ptr<DeliveryWindow> window) {
    auto* s = self(g_object_new(wenmar_file_stream_get_type(), nullptr));
    s->fd = fd;
    s->remaining = length;
    s->window = std::move(window);
    return G_INPUT_STREAM(s);
}

}  // namespace wenmar::platform::linux_

/*
 * Wraps a file descriptor in a GObject input stream that also implements GIO's pollable interface.
 * Both read paths, the cancellable one and the non-blocking one, end in the same read loop on the
 * calling thread. The descriptor lives in the instance: it is -1 until fileInputStreamNew stores
 * one, and -1 again after closing.
 */
#include "platform/web/linux/FileInputStream.h"

#include <unistd.h>

#include <cerrno>

// GObject casts between an instance and its parent type, so the parent struct has to stay the
// first member; the same holds for the class struct.
struct WenmarFileStream {
    GInputStream parent;
    int fd;
};
struct WenmarFileStreamClass {
    GInputStreamClass parent;
};

namespace {
void pollableInit(GPollableInputStreamInterface* iface);
}

G_DEFINE_TYPE_WITH_CODE(WenmarFileStream, wenmar_file_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, pollableInit))

namespace {

WenmarFileStream* self(gpointer p) { return reinterpret_cast<WenmarFileStream*>(p); }

gssize readSome(int fd, void* buffer, gsize count, GError** error) {
    for (;;) {
        ssize_t n = read(fd, buffer, count);
        if (n >= 0) return n;
        // A signal interrupted the read before any byte came, so it is tried again. A result of 0
        // is returned above as the end of the stream.
        if (errno == EINTR) continue;
        int e = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), g_strerror(e));
        return -1;
    }
}

gssize readFn(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    return readSome(self(stream)->fd, buffer, count, error);
}

gboolean closeFn(GInputStream* stream, GCancellable*, GError**) {
    auto* s = self(stream);
    if (s->fd >= 0) close(s->fd);
    // Marks the descriptor as gone, so that finalize does not close a number that may by then
    // belong to another file.
    s->fd = -1;
    return TRUE;
}

gboolean canPoll(GPollableInputStream*) { return TRUE; }
gboolean isReadable(GPollableInputStream*) { return TRUE; }

gssize readNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
    return readSome(self(stream)->fd, buffer, count, error);
}

GSource* createSource(GPollableInputStream* stream, GCancellable* cancellable) {
    // Always readable: a source that is ready at once.
    GSource* ready = g_timeout_source_new(0);
    // The wrapper hands the stream to the caller's callback and holds its own reference to the
    // timeout source, so the local one is dropped below.
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    g_source_unref(ready);
    return source;
}

void pollableInit(GPollableInputStreamInterface* iface) {
    iface->can_poll = canPoll;
    iface->is_readable = isReadable;
    iface->read_nonblocking = readNonblocking;
    iface->create_source = createSource;
}

}  // namespace

static void wenmar_file_stream_finalize(GObject* object) {
    auto* s = self(object);
    if (s->fd >= 0) close(s->fd);
    G_OBJECT_CLASS(wenmar_file_stream_parent_class)->finalize(object);
}

// GObject zeroes a new instance, and 0 is a valid descriptor; without this, a stream finalized
// before it got a file would close standard input.
static void wenmar_file_stream_init(WenmarFileStream* s) { s->fd = -1; }

static void wenmar_file_stream_class_init(WenmarFileStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = wenmar_file_stream_finalize;
    auto* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = readFn;
    stream->close_fn = closeFn;
}

namespace wenmar::platform::linux_ {

GInputStream* fileInputStreamNew(int fd) {
    auto* s = self(g_object_new(wenmar_file_stream_get_type(), nullptr));
    s->fd = fd;
    return G_INPUT_STREAM(s);
}

}  // namespace wenmar::platform::linux_

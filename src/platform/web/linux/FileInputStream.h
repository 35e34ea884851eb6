#pragma once
#include <gio/gio.h>

namespace wenmar::platform::linux_ {

// A GInputStream over an open regular file that WebKit can read without a thread per
// read: GIO takes a plain file for one that cannot be polled and sends each read to
// its thread pool, so the stream says it is always readable (a file is) and reads in
// place. A file cut short ends the stream early. The stream closes the descriptor.
GInputStream* fileInputStreamNew(int fd);

}  // namespace wenmar::platform::linux_

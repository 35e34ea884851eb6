#pragma once
#include "platform/web/linux/DeliveryWindow.h"

#include <gio/gio.h>

#include <memory>

namespace wenmar::platform::linux_ {

// A GInputStream over an open regular file for WebKit's reads of a scheme response.
// A read is answered in place (a file is always readable; GIO would send each one to
// its thread pool) but only while the delivery window has room: until then it waits,
// so the file is read no faster than the page takes it. A file cut short ends the
// stream early. The stream closes the descriptor.
GInputStream* fileInputStreamNew(int fd, std::shared_ptr<DeliveryWindow> window);

}  // namespace wenmar::platform::linux_

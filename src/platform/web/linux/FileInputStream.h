#pragma once
#include "platform/web/linux/DeliveryWindow.h"

#include <gio/gio.h>

#include <cstdint>
#include <memory>

namespace wenmar::platform::linux_ {

// A GInputStream over an open regular file for WebKit's reads of a scheme response.
// A read is answered in place (a file is always readable; GIO would send each one to
// its thread pool) but only while the delivery window has room: until then it waits,
// so the file is read no faster than the page takes it. The stream gives exactly
// length bytes from the descriptor's position: a file cut short ends it with an error,
// one that grew is not read past length. The stream closes the descriptor.
GInputStream* fileInputStreamNew(int fd, uint64_t length, std::shared_ptr<DeliveryWindow> window);

}  // namespace wenmar::platform::linux_

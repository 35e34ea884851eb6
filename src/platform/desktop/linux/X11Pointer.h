#pragma once
#include "platform/desktop/Pointer.h"

namespace wenmar::platform::linux_ {

// The pointer from XQueryPointer on the root window of GDK's display.
class X11Pointer final : public Pointer {
public:
    State state() const override;
};

}  // namespace wenmar::platform::linux_

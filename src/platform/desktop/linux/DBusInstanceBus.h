#pragma once
#include "platform/desktop/InstanceBus.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace wenmar::platform::linux_ {

// Notifications as broadcast signals on the D-Bus session bus. A name "a.b.c.d"
// is the member "d" of the interface "a.b.c" on the path "/a/b/c/d"; the object,
// when there is one, is the signal's single string argument.
class DBusInstanceBus final : public InstanceBus {
public:
    DBusInstanceBus();
    ~DBusInstanceBus() override;
    void observe(const std::string& name, Handler handler) override;
    void post(const std::string& name, const std::optional<std::string>& object) override;
    bool connected() const { return connection_ != nullptr; }

    struct Address {
        std::string path, interface, member;
    };
    static std::optional<Address> addressOf(const std::string& name);

private:
    GDBusConnection* connection_ = nullptr;
    std::vector<std::pair<guint, std::unique_ptr<Handler>>> subscriptions_;
};

}  // namespace wenmar::platform::linux_

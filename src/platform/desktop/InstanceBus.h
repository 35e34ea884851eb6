#pragma once
#include <functional>
#include <optional>
#include <string>

namespace wenmar::platform {

// Notifications between processes of the user's session (every instance hears each
// one, its own included). The object is text or absent.
class InstanceBus {
public:
    using Handler = std::function<void(const std::optional<std::string>& object)>;
    virtual ~InstanceBus() = default;
    virtual void observe(const std::string& name, Handler handler) = 0;
    virtual void post(const std::string& name, const std::optional<std::string>& object) = 0;
};

}  // namespace wenmar::platform

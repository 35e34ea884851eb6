#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::platform {

enum class ActivationPolicy { Regular, Accessory };

// The application as a whole.
class App {
public:
    virtual ~App() = default;
    // Accessory: no taskbar or pager entry; regular: an ordinary application.
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void activate(bool ignoringOtherApps) = 0;
    // Ends the run loop; the process then leaves main normally.
    virtual void terminate() = 0;
    // The user's preferred languages as language tags, most preferred first.
    virtual std::vector<std::string> preferredLanguages() const = 0;
    // The natural-scrolling preference, or nothing when the system does not say.
    virtual std::optional<bool> naturalScrolling() const = 0;
    virtual long processIdentifier() const = 0;
    // Runs the main loop until terminate().
    virtual void run() = 0;
};

}  // namespace wenmar::platform

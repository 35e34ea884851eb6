#pragma once
#include "platform/desktop/App.h"

namespace wenmar::platform::linux_ {

// The GTK application: the main loop, the activation policy (applied to every one of
// our windows as taskbar and pager hints) and the desktop's preferences.
class GtkApp final : public App {
public:
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override { return policy_; }
    void activate(bool ignoringOtherApps) override;
    void terminate() override;
    std::vector<std::string> preferredLanguages() const override;
    std::optional<bool> naturalScrolling() const override;
    long processIdentifier() const override;
    void run() override;

    // Language tags from the POSIX locale variables, most preferred first.
    static std::vector<std::string> languagesFrom(const char* language, const char* lcAll, const char* lcMessages,
                                                  const char* lang);

private:
    ActivationPolicy policy_ = ActivationPolicy::Accessory;
    bool running_ = false;
    bool terminated_ = false;
};

}  // namespace wenmar::platform::linux_

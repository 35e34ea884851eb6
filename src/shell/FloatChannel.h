#pragma once
#include "base/Json.h"
#include "platform/Platform.h"

#include <optional>
#include <string>

namespace wenmar::shell {

class AppDelegate;
class Walker;

// The float scene's window commands of the "float" channel: measuring the window
// against its screen, sliding it to an edge, its width, shifts and the walk speed.
class FloatChannel {
public:
    FloatChannel(AppDelegate& delegate, const platform::Platform& platform, Walker& walker)
        : d_(delegate), p_(platform), walker_(walker) {}

    // Handles cmd when it is one of the window commands; false for any other.
    // The caller has checked the window exists and the scene is "float".
    bool handle(const std::string& cmd, const base::Json& body);

private:
    void edgeDist(const base::Json& body);
    void where();
    void edge(const base::Json& body);
    void width(const base::Json& body);
    void move(const base::Json& body);
    std::optional<double> edgeTarget(const base::Json& body) const;
    void reply(const std::string& fn, double value);

    AppDelegate& d_;
    const platform::Platform& p_;
    Walker& walker_;
};

}  // namespace wenmar::shell

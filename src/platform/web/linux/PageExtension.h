#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace wenmar::platform::linux_ {

// The web process module that leaves the channels to the page's own top document
// (every other frame loses `window.webkit.messageHandlers` before its scripts run).
class PageExtension {
public:
    // Loads the module into the context's web processes, for the page's origin
    // ("kivo://app"). Call before the context's first web view: a web process takes
    // the module and its origins when it starts. False when the module was not found;
    // the caller must then give the page no channels.
    static bool install(WebKitWebContext* context, const std::string& pageOrigin);
    // The folder that holds the module: next to the installed program, else the build tree.
    static std::string folder();
};

}  // namespace wenmar::platform::linux_

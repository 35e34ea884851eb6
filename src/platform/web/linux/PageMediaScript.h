#pragma once
#include <string>

namespace wenmar::platform::linux_ {

// WebKitGTK's media player takes only http(s), blob, data and file addresses, so an
// <audio> or <video> of the page's own scheme would never play. This document-start
// script of the page's top frame hands such an element a blob of the same bytes
// instead (fetched over the page's scheme), so it plays and seeks; everything else
// about the element is left alone. `origin` is the page's, e.g. "kivo://app".
std::string pageMediaScript(const std::string& origin);

}  // namespace wenmar::platform::linux_

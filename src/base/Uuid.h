#pragma once
#include <string>

namespace wenmar::base {

// A new random UUID in its upper-case, hyphenated text form.
std::string newUuid();

}  // namespace wenmar::base

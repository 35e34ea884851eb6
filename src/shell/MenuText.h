#pragma once
#include <string>
#include <utility>
#include <vector>

namespace wenmar::shell {

// True when the first preferred language is Chinese (any script or region).
bool chineseFirst(const std::vector<std::string>& preferredLanguages);

// The English title of every Chinese menu and window title, in menu order.
const std::vector<std::pair<std::string, std::string>>& menuEn();

// Set once at start, before any title is made.
void setMenuZh(bool zh);
bool menuZh();

// The title to show for a Chinese source title: itself with Chinese menus, else its
// English entry (or itself when the table has none).
std::string menuTitle(const std::string& zh);

}  // namespace wenmar::shell

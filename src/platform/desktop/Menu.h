#pragma once
#include <functional>
#include <memory>
#include <string>

namespace wenmar::platform {

class MenuItem {
public:
    virtual ~MenuItem() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void setState(bool on) = 0;
    virtual bool state() const = 0;
};

// Actions that the platform carries out itself (the first responder's on macOS).
enum class StandardAction {
    About,
    Hide,
    HideOthers,
    UnhideAll,
    Terminate,
    Undo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Miniaturize,
    Zoom,
};

// A key equivalent: the key with the command modifier (Control on Linux), and the
// option modifier (Alt) when asked. An empty key means none.
struct KeyEquivalent {
    std::string key;
    bool option = false;
};

// A menu built in code. An item without an action cannot be chosen.
class Menu {
public:
    virtual ~Menu() = default;
    virtual std::shared_ptr<MenuItem> addItem(const std::string& title, std::function<void()> action,
                                              KeyEquivalent key = {}, bool checkable = false) = 0;
    virtual std::shared_ptr<MenuItem> addStandardItem(const std::string& title, StandardAction action,
                                                      KeyEquivalent key = {}) = 0;
    virtual void addSeparator() = 0;
    virtual Menu& addSubmenu(const std::string& title) = 0;
};

}  // namespace wenmar::platform

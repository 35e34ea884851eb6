/*
 * Keeps menus, the status bar and the pointer as plain objects that a test can read. Items are
 * appended to their menu's list and shared with the caller, so a later change of title or state
 * shows in the entry that find() returns. Nothing here runs an action by itself: the test calls
 * the stored function. A status item owns its menu, while the bar holds only raw pointers to the
 * items it made.
 */
#pragma once
#include "platform/desktop/Menu.h"
#include "platform/desktop/Pointer.h"
#include "platform/desktop/StatusItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wenmar::fakes {

// One row of a menu, whatever its kind: the filled field among action, standard and submenu tells
// which, and a separator sets only its flag.
class FakeMenuEntry final : public platform::MenuItem {
public:
    void setTitle(const std::string& t) override { title_ = t; }
    std::string title() const override { return title_; }
    void setState(bool on) override { state_ = on; }
    bool state() const override { return state_; }

    bool separator = false;
    bool checkable = false;
    std::function<void()> action;
    std::optional<platform::StandardAction> standard;
    platform::KeyEquivalent key;
    std::shared_ptr<class FakeMenu> submenu;
    // Derived, not stored: an item added with an empty action, and with no standard action or
    // submenu, counts as disabled.
    bool enabled() const { return action || standard || submenu; }

private:
    friend class FakeMenu;
    std::string title_;
    bool state_ = false;
};

// Records what the shell puts in a menu, so a test can read it and choose items.
class FakeMenu final : public platform::Menu {
public:
    std::shared_ptr<platform::MenuItem> addItem(const std::string& title, std::function<void()> action,
                                                platform::KeyEquivalent key, bool checkable) override {
        auto e = add(title);
        e->action = std::move(action);
        e->key = std::move(key);
        e->checkable = checkable;
        return e;
    }
    std::shared_ptr<platform::MenuItem> addStandardItem(const std::string& title, platform::StandardAction a,
                                                        platform::KeyEquivalent key) override {
        auto e = add(title);
        e->standard = a;
        e->key = std::move(key);
        return e;
    }
    void addSeparator() override { add("")->separator = true; }
    platform::Menu& addSubmenu(const std::string& title) override {
        auto e = add(title);
        e->submenu = std::make_shared<FakeMenu>();
        // The entry holds the submenu through a shared_ptr, so this reference stays good while
        // entries grows.
        return *e->submenu;
    }

    // The entry with this title (nullptr when none).
    FakeMenuEntry* find(const std::string& title) const {
        // Searches this level only, so an item inside a submenu needs find() on that submenu. The
        // first of several equal titles wins.
        for (const auto& e : entries)
            if (!e->separator && e->title() == title) return e.get();
        return nullptr;
    }
    std::vector<std::shared_ptr<FakeMenuEntry>> entries;

private:
    std::shared_ptr<FakeMenuEntry> add(const std::string& title) {
        auto e = std::make_shared<FakeMenuEntry>();
        e->title_ = title;
        entries.push_back(e);
        return e;
    }
};

class FakeStatusItem final : public platform::StatusItem {
public:
    void setTitle(const std::string& t) override { title = t; }
    platform::Menu& menu() override { return items; }
    std::string title;
    FakeMenu items;
};

class FakeStatusBar final : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> makeStatusItem() override {
        auto item = std::make_unique<FakeStatusItem>();
        made.push_back(item.get());
        return item;
    }
    // Usable only while the caller keeps that item alive, since the bar does not own it.
    FakeStatusItem* last() const { return made.empty() ? nullptr : made.back(); }
    std::vector<FakeStatusItem*> made;
};

class FakePointer final : public platform::Pointer {
public:
    State state() const override { return now; }
    State now{-10000, -10000, false};  // far from every window
};

}  // namespace wenmar::fakes

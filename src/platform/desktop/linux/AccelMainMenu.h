#pragma once
#include "platform/desktop/Menu.h"
#include "platform/desktop/linux/StandardActions.h"

#include <gtk/gtk.h>

#include <list>
#include <memory>

namespace wenmar::platform::linux_ {

// The main menu as key accelerators on every one of our windows (Command becomes
// Control, Option becomes Alt); there is no menu bar to show it in.
class AccelMainMenu final : public Menu {
public:
    explicit AccelMainMenu(StandardActions& standard);
    ~AccelMainMenu() override;
    std::shared_ptr<MenuItem> addItem(const std::string& title, std::function<void()> action, KeyEquivalent key,
                                      bool checkable) override;
    std::shared_ptr<MenuItem> addStandardItem(const std::string& title, StandardAction action,
                                              KeyEquivalent key) override;
    void addSeparator() override {}
    Menu& addSubmenu(const std::string& title) override;

    // The accelerator a key equivalent becomes; false when it has none.
    static bool accelerator(const KeyEquivalent& key, guint* keyval, GdkModifierType* mods);

    class Entry;

private:
    AccelMainMenu(StandardActions& standard, GtkAccelGroup* group);
    std::shared_ptr<MenuItem> add(const std::string& title, KeyEquivalent key,
                                  std::function<void(GtkWindow*)> run);
    StandardActions& standard_;
    GtkAccelGroup* group_;
    std::list<std::shared_ptr<Entry>> entries_;
    std::list<std::unique_ptr<AccelMainMenu>> submenus_;
    std::list<GClosure*> closures_;
    bool top_ = false;
};

}  // namespace wenmar::platform::linux_

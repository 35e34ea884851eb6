/*
 * Declares the menu builder, which owns its entries and submenus and holds a reference to the
 * GtkMenu it fills.
 */
#pragma once
#include "platform/desktop/Menu.h"
#include "platform/desktop/linux/StandardActions.h"

#include <gtk/gtk.h>

#include <list>
#include <memory>

namespace wenmar::platform::linux_ {

// A menu on a GtkMenu (the status item's, exported over D-Bus by the indicator).
class GtkMenuBuilder final : public Menu {
public:
    // Sinks a floating menu, so a fresh gtk_menu_new() can be passed straight in.
    GtkMenuBuilder(GtkWidget* menu, StandardActions& standard);
    ~GtkMenuBuilder() override;
    std::shared_ptr<MenuItem> addItem(const std::string& title, std::function<void()> action, KeyEquivalent key,
                                      bool checkable) override;
    std::shared_ptr<MenuItem> addStandardItem(const std::string& title, StandardAction action,
                                              KeyEquivalent key) override;
    void addSeparator() override;
    Menu& addSubmenu(const std::string& title) override;
    GtkWidget* widget() const { return menu_; }

    class Entry;

private:
    std::shared_ptr<Entry> add(const std::string& title, bool checkable);
    GtkWidget* menu_;
    // Not owned: it must outlive this builder and its submenus, which are given the same object.
    StandardActions& standard_;
    // Keeps entries connected even when the caller drops the returned handle.
    std::list<std::shared_ptr<Entry>> entries_;
    std::list<std::unique_ptr<GtkMenuBuilder>> submenus_;
};

}  // namespace wenmar::platform::linux_

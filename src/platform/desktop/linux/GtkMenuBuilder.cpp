/*
 * Builds a GTK menu whose items are wrapped in Entry objects that link the "activate" signal to a
 * stored action. The builder and its callers share the entries, while nested builders belong to
 * their parent. A check item's tick follows state_, not the click, so an action has to call
 * setState to change it.
 */
#include "platform/desktop/linux/GtkMenuBuilder.h"

namespace wenmar::platform::linux_ {

class GtkMenuBuilder::Entry final : public MenuItem {
public:
    Entry(GtkWidget* item, bool checkable) : item_(GTK_WIDGET(g_object_ref_sink(item))), checkable_(checkable) {
        handler_ = g_signal_connect(item_, "activate", G_CALLBACK(onActivate), this);
    }
    ~Entry() override {
        // The menu may keep the widget alive after this entry is gone, and the handler holds a raw
        // pointer to the entry.
        g_signal_handler_disconnect(item_, handler_);
        g_object_unref(item_);
    }
    void setTitle(const std::string& t) override { gtk_menu_item_set_label(GTK_MENU_ITEM(item_), t.c_str()); }
    std::string title() const override {
        const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(item_));
        return t ? t : "";
    }
    void setState(bool on) override {
        state_ = on;
        showState();
    }
    bool state() const override { return state_; }

    std::function<void()> action;
    GtkWidget* widget() const { return item_; }

private:
    // A check item ticks itself when chosen; the tick is the shell's to set.
    void showState() {
        if (!checkable_) return;
        // Changing the tick emits "activate" again; unblocked, that would run the action from
        // setState or re-enter onActivate.
        g_signal_handler_block(item_, handler_);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), state_);
        g_signal_handler_unblock(item_, handler_);
    }
    static void onActivate(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<Entry*>(data);
        // GTK has already flipped the tick by now: with state_ false it shows on, and this puts it
        // back to off before the action decides.
        self->showState();
        if (self->action) {
            auto run = self->action;  // the action may rebuild what holds this entry
            run();
        }
    }
    GtkWidget* item_;
    bool checkable_;
    bool state_ = false;
    gulong handler_ = 0;
};

GtkMenuBuilder::GtkMenuBuilder(GtkWidget* menu, StandardActions& standard)
    : menu_(GTK_WIDGET(g_object_ref_sink(menu))), standard_(standard) {}

GtkMenuBuilder::~GtkMenuBuilder() {
    entries_.clear();
    submenus_.clear();
    g_object_unref(menu_);
}

std::shared_ptr<GtkMenuBuilder::Entry> GtkMenuBuilder::add(const std::string& title, bool checkable) {
    GtkWidget* w = checkable ? gtk_check_menu_item_new_with_label(title.c_str())
                             : gtk_menu_item_new_with_label(title.c_str());
    auto e = std::make_shared<Entry>(w, checkable);
    // The entry has already sunk the floating reference, so the menu adds one of its own.
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
    entries_.push_back(e);
    return e;
}

std::shared_ptr<MenuItem> GtkMenuBuilder::addItem(const std::string& title, std::function<void()> action,
                                                  KeyEquivalent, bool checkable) {
    auto e = add(title, checkable);
    // An item without an action is greyed out; this is tested before the move below empties the
    // argument.
    if (!action) gtk_widget_set_sensitive(e->widget(), FALSE);
    e->action = std::move(action);
    return e;
}

std::shared_ptr<MenuItem> GtkMenuBuilder::addStandardItem(const std::string& title, StandardAction action,
                                                          KeyEquivalent) {
    auto e = add(title, false);
    e->action = [this, action] { standard_.perform(action, nullptr); };
    return e;
}

void GtkMenuBuilder::addSeparator() {
    GtkWidget* w = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
    gtk_widget_show(w);
}

Menu& GtkMenuBuilder::addSubmenu(const std::string& title) {
    // Made with add() rather than addItem(), which would disable an item without an action and so
    // make the submenu unreachable.
    auto e = add(title, false);
    auto sub = std::make_unique<GtkMenuBuilder>(gtk_menu_new(), standard_);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(e->widget()), sub->widget());
    submenus_.push_back(std::move(sub));
    // Each submenu is allocated on its own, so this reference survives further additions and ends
    // with the parent builder.
    return *submenus_.back();
}

}  // namespace wenmar::platform::linux_

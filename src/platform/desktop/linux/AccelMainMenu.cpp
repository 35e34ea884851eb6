/*
 * Turns menu items into keyboard accelerators that share a single GtkAccelGroup. The top menu
 * creates the group and hands it to GtkPanel; a submenu is another AccelMainMenu with its own
 * reference to that group, so nesting does not change how a key is found. Both item methods go
 * through add(), which stores an Entry and, if the key maps, connects a closure holding a raw
 * pointer to it. On a key press GTK calls Entry::onAccel, which runs the action with the window
 * concerned.
 */
#include "platform/desktop/linux/AccelMainMenu.h"

#include "platform/desktop/linux/GtkPanel.h"

namespace wenmar::platform::linux_ {

class AccelMainMenu::Entry final : public MenuItem {
public:
    Entry(std::string title, std::function<void(GtkWindow*)> run) : title_(std::move(title)), run(std::move(run)) {}
    void setTitle(const std::string& t) override { title_ = t; }
    std::string title() const override { return title_; }
    void setState(bool on) override { state_ = on; }
    bool state() const override { return state_; }

    static gboolean onAccel(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) {
        auto* self = static_cast<Entry*>(data);
        if (!self->run) return FALSE;
        // Runs a copy, so the callable stays alive even if the action destroys this entry.
        auto run = self->run;
        run(GTK_IS_WINDOW(acceleratable) ? GTK_WINDOW(acceleratable) : nullptr);
        return TRUE;
    }

private:
    std::string title_;
    bool state_ = false;

public:
    std::function<void(GtkWindow*)> run;
};

AccelMainMenu::AccelMainMenu(StandardActions& standard) : AccelMainMenu(standard, gtk_accel_group_new()) {
    // The new group has one reference and the delegated constructor adds a second; dropping one
    // here matches the single unref in the destructor.
    g_object_unref(group_);  // the one reference is ours
    top_ = true;
    GtkPanel::setAccelGroup(group_);
}

AccelMainMenu::AccelMainMenu(StandardActions& standard, GtkAccelGroup* group)
    : standard_(standard), group_(GTK_ACCEL_GROUP(g_object_ref(group))) {}

AccelMainMenu::~AccelMainMenu() {
    submenus_.clear();
    // The closures point at entries that are freed after this body, so they must be disconnected
    // first.
    for (GClosure* c : closures_) gtk_accel_group_disconnect(group_, c);
    if (top_) GtkPanel::setAccelGroup(nullptr);
    g_object_unref(group_);
}

bool AccelMainMenu::accelerator(const KeyEquivalent& key, guint* keyval, GdkModifierType* mods) {
    if (key.key.size() != 1) return false;
    guint k = gdk_unicode_to_keyval(gunichar(static_cast<unsigned char>(key.key[0])));
    // GDK returns the code with 0x01000000 set when a character has no key symbol: byte 0x01 gives
    // 0x01000001 and is refused.
    if (!k || k == (gunichar(static_cast<unsigned char>(key.key[0])) | 0x01000000)) return false;
    *keyval = gdk_keyval_to_lower(k);
    *mods = GdkModifierType(GDK_CONTROL_MASK | (key.option ? GDK_MOD1_MASK : 0));
    return true;
}

std::shared_ptr<MenuItem> AccelMainMenu::add(const std::string& title, KeyEquivalent key,
                                             std::function<void(GtkWindow*)> run) {
    auto e = std::make_shared<Entry>(title, std::move(run));
    // Kept here so that the closure's pointer stays valid when the caller drops the returned item.
    entries_.push_back(e);
    guint keyval;
    GdkModifierType mods;
    if (accelerator(key, &keyval, &mods)) {
        GClosure* c = g_cclosure_new(G_CALLBACK(Entry::onAccel), e.get(), nullptr);
        gtk_accel_group_connect(group_, keyval, mods, GtkAccelFlags(0), c);
        closures_.push_back(c);
    }
    return e;
}

std::shared_ptr<MenuItem> AccelMainMenu::addItem(const std::string& title, std::function<void()> action,
                                                 KeyEquivalent key, bool) {
    // Wrapping an empty action would throw when the key is pressed; an empty run makes onAccel
    // return FALSE instead.
    if (!action) return add(title, key, nullptr);
    return add(title, key, [action = std::move(action)](GtkWindow*) { action(); });
}

std::shared_ptr<MenuItem> AccelMainMenu::addStandardItem(const std::string& title, StandardAction action,
                                                         KeyEquivalent key) {
    return add(title, key, [this, action](GtkWindow* w) { standard_.perform(action, w); });
}

Menu& AccelMainMenu::addSubmenu(const std::string&) {
    // Held by pointer, so the returned reference survives later additions.
    submenus_.push_back(std::unique_ptr<AccelMainMenu>(new AccelMainMenu(standard_, group_)));
    return *submenus_.back();
}

}  // namespace wenmar::platform::linux_

/*
 * Runs the GTK main loop and answers what the application needs to know of its environment:
 * languages, scrolling preference and process id. Termination signals and terminate() share one
 * path, which dismisses alerts and then quits the loop. Two flags, running_ and terminated_, make
 * that path work before, during and after run().
 */
#include "platform/desktop/linux/GtkApp.h"

#include "platform/desktop/linux/GtkAlerts.h"
#include "platform/desktop/linux/GtkPanel.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <sstream>

namespace wenmar::platform::linux_ {
namespace {
// "zh_TW.UTF-8@x" -> "zh-TW"; "C" and "POSIX" say nothing about the language.
std::string tagOf(std::string v) {
    if (auto at = v.find('@'); at != std::string::npos) v.erase(at);
    if (auto dot = v.find('.'); dot != std::string::npos) v.erase(dot);
    if (v.empty() || v == "C" || v == "POSIX") return "";
    for (char& c : v)
        if (c == '_') c = '-';
    return v;
}
}  // namespace

// Takes the first non-empty of lcAll, lcMessages and lang as the locale. With language "de:en_GB"
// and lang "de_DE.UTF-8" the result is "de", "en-GB"; with lang "C" and no other locale, language
// is ignored and the list is empty.
std::vector<std::string> GtkApp::languagesFrom(const char* language, const char* lcAll, const char* lcMessages,
                                               const char* lang) {
    std::vector<std::string> out;
    // LANGUAGE counts only when a locale is set at all, as gettext has it.
    const char* locale = (lcAll && *lcAll) ? lcAll : (lcMessages && *lcMessages) ? lcMessages : lang;
    if (language && *language && tagOf(locale ? locale : "") != "") {
        std::stringstream ss(language);
        std::string item;
        while (std::getline(ss, item, ':'))
            if (auto t = tagOf(item); !t.empty()) out.push_back(t);
    }
    // The locale itself counts only when the list gave nothing.
    if (out.empty() && locale)
        if (auto t = tagOf(locale); !t.empty()) out.push_back(t);
    return out;
}

void GtkApp::setActivationPolicy(ActivationPolicy policy) {
    policy_ = policy;
    GtkPanel::applyPolicyToAll(policy == ActivationPolicy::Accessory);
}

void GtkApp::activate(bool) { GtkPanel::presentKey(); }

void GtkApp::terminate() {
    // Later calls do nothing, so a repeated signal cannot quit twice.
    if (terminated_) return;
    terminated_ = true;
    GtkAlerts::dismissAll();
    // gtk_main_quit needs a running loop. Before run() the flag alone is enough, as run() then
    // returns at once.
    if (running_) gtk_main_quit();
}

std::vector<std::string> GtkApp::preferredLanguages() const {
    return languagesFrom(g_getenv("LANGUAGE"), g_getenv("LC_ALL"), g_getenv("LC_MESSAGES"), g_getenv("LANG"));
}

std::optional<bool> GtkApp::naturalScrolling() const {
    // Making settings for a schema that is not installed aborts the process: look first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.touchpad", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> out;
    // Reading a key that the schema lacks would abort as well; without it the answer stays empty.
    if (g_settings_schema_has_key(schema, "natural-scroll")) {
        GSettings* s = g_settings_new_full(schema, nullptr, nullptr);
        out = g_settings_get_boolean(s, "natural-scroll");
        g_object_unref(s);
    }
    g_settings_schema_unref(schema);
    return out;
}

long GtkApp::processIdentifier() const { return static_cast<long>(getpid()); }

void GtkApp::run() {
    if (terminated_) return;
    running_ = true;
    // A session ending or a plain kill ends the run normally, so settings are saved.
    auto quit = [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->terminate();
        // Keeps the source installed, so that the g_source_remove calls after the loop still find
        // their ids.
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, quit, this);
    guint intr = g_unix_signal_add(SIGINT, quit, this);
    guint hup = g_unix_signal_add(SIGHUP, quit, this);
    gtk_main();
    g_source_remove(term);
    g_source_remove(intr);
    g_source_remove(hup);
    running_ = false;
}

}  // namespace wenmar::platform::linux_

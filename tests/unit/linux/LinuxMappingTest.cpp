/*
 * Checks two pure mappings on Linux, with no display or bus needed: locale variables to language
 * tags, and dotted notification names to D-Bus signal addresses.
 */
#include "platform/desktop/linux/DBusInstanceBus.h"
#include "platform/desktop/linux/GtkApp.h"

#include <gtest/gtest.h>

using namespace wenmar::platform::linux_;
using Tags = std::vector<std::string>;

TEST(PreferredLanguages, FromTheLocaleVariables) {
    struct Case { const char *language, *lcAll, *lcMessages, *lang; Tags tags; };
    // LANGUAGE comes first and may list several, then LC_ALL, LC_MESSAGES and LANG. Encoding and
    // modifier are cut off, so "de_DE.UTF-8@euro" becomes "de-DE".
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", {"zh-TW"}},
        {"en_GB:zh_CN", nullptr, nullptr, "en_GB.UTF-8", {"en-GB", "zh-CN"}},
        {nullptr, "de_DE.UTF-8@euro", "fr_FR.UTF-8", "en_US.UTF-8", {"de-DE"}},
        {nullptr, nullptr, "fr_FR.UTF-8", "en_US.UTF-8", {"fr-FR"}},
        {"zh_CN", nullptr, nullptr, "C.UTF-8", {}},  // LANGUAGE is ignored under the C locale
        {nullptr, nullptr, nullptr, "POSIX", {}},
        {nullptr, nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GtkApp::languagesFrom(c.language, c.lcAll, c.lcMessages, c.lang), c.tags)
            << (c.language ? c.language : "-") << " / " << (c.lang ? c.lang : "-");
}

TEST(InstanceBus, NotificationNamesMapOntoSignals) {
    // The last dot splits interface from member, and the whole name forms the path. Names without
    // a dot, or with a hyphen in the interface, have no address.
    auto a = DBusInstanceBus::addressOf("com.tolvanek.mirlet.float.takeover");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->interface, "com.tolvanek.mirlet.float");
    EXPECT_EQ(a->member, "takeover");
    EXPECT_EQ(a->path, "/com/tolvanek/mirlet/float/takeover");
    EXPECT_FALSE(DBusInstanceBus::addressOf("nodots"));
    EXPECT_FALSE(DBusInstanceBus::addressOf("a.b-c.d"));
}

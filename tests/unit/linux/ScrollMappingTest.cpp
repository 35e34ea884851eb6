/*
 * Checks how GTK input is translated for the shared shell code. Scroll events go through
 * GdkEventMonitors and then ScrollGestures, so the expected numbers cover both steps together and
 * a sign error in either one shows. Menu shortcuts go through AccelMainMenu to a GDK key value and
 * modifier mask.
 */
#include "platform/desktop/linux/AccelMainMenu.h"
#include "platform/desktop/linux/GdkEventMonitors.h"
#include "shell/ScrollGestures.h"

#include <gtest/gtest.h>

using namespace wenmar;
using platform::linux_::GdkEventMonitors;

// GDK's scroll events through the mapping and the gesture table: what each does to her.
TEST(ScrollMapping, GdkEventsWalkAndZoomTheRightWay) {
    struct Case {
        const char* what;
        GdkScrollDirection direction;
        double dx, dy;
        bool touchpad, natural;
        double h, v;
    };
    // A wheel notch counts as 10, and smooth deltas are scaled by 10 too, so a touchpad move of
    // 0.3 gives 3. GDK counts down as positive while the result counts up as positive, hence -10
    // for a notch down. Natural scrolling turns the sign for a touchpad only; a wheel gives the
    // same result with or without it.
    const Case cases[] = {
        {"wheel tilted left (button 6)", GDK_SCROLL_LEFT, 0, 0, false, true, -10, 0},
        {"wheel tilted right (button 7)", GDK_SCROLL_RIGHT, 0, 0, false, true, 10, 0},
        {"wheel up (button 4)", GDK_SCROLL_UP, 0, 0, false, true, 0, 10},
        {"wheel down (button 5)", GDK_SCROLL_DOWN, 0, 0, false, false, 0, -10},
        {"smooth wheel notch down", GDK_SCROLL_SMOOTH, 0, 1, false, true, 0, -10},
        {"touchpad right, natural", GDK_SCROLL_SMOOTH, 0.3, 0, true, true, -3, 0},
        {"touchpad right, not natural", GDK_SCROLL_SMOOTH, 0.3, 0, true, false, 3, 0},
        {"touchpad down, natural", GDK_SCROLL_SMOOTH, 0, 0.2, true, true, 0, 2},
        {"touchpad down, not natural", GDK_SCROLL_SMOOTH, 0, 0.2, true, false, 0, -2},
    };
    for (const auto& c : cases) {
        auto e = GdkEventMonitors::scrollEvent(c.direction, c.dx, c.dy, c.touchpad, 0, c.natural);
        EXPECT_EQ(e.precise, c.touchpad) << c.what;
        EXPECT_EQ(e.inverted, c.touchpad && c.natural) << c.what;
        EXPECT_FALSE(e.momentum) << c.what;
        EXPECT_DOUBLE_EQ(shell::ScrollGestures::horizontal(e), c.h) << c.what;
        EXPECT_DOUBLE_EQ(shell::ScrollGestures::vertical(e), c.v) << c.what;
    }
    // Alt (MOD1) takes the part of the option key; Shift does not.
    EXPECT_TRUE(GdkEventMonitors::scrollEvent(GDK_SCROLL_UP, 0, 0, false, GDK_MOD1_MASK, false).option);
    EXPECT_FALSE(GdkEventMonitors::scrollEvent(GDK_SCROLL_UP, 0, 0, false, GDK_SHIFT_MASK, false).option);
}

TEST(MainMenuKeys, CommandBecomesControl) {
    struct Case { const char* key; bool option; bool has; guint keyval; int mods; };
    // Control is part of each shortcut, and option adds Alt. An item with an empty key has no
    // accelerator, so its outputs are not looked at. "?" maps to its own key value, without Shift
    // in the mask.
    const Case cases[] = {
        {"q", false, true, GDK_KEY_q, GDK_CONTROL_MASK},
        {"h", true, true, GDK_KEY_h, GDK_CONTROL_MASK | GDK_MOD1_MASK},
        {",", false, true, GDK_KEY_comma, GDK_CONTROL_MASK},
        {"?", false, true, GDK_KEY_question, GDK_CONTROL_MASK},
        {"1", false, true, GDK_KEY_1, GDK_CONTROL_MASK},
        {"", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        guint keyval = 0;
        GdkModifierType mods{};
        EXPECT_EQ(platform::linux_::AccelMainMenu::accelerator({c.key, c.option}, &keyval, &mods), c.has) << c.key;
        if (!c.has) continue;
        EXPECT_EQ(keyval, c.keyval) << c.key;
        EXPECT_EQ(int(mods), c.mods) << c.key;
    }
}

/*
 * Runs a table of Caps Lock states through repairCapsLock and checks when it asks for a made-up
 * key-up event and what that event holds.
 */
#include "CapsLockRepair.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

TEST(CapsLockRepair, PushesOneKeyUpOnlyWhenSDLsStateIsStale) {
    const struct {
        const char* name;
        bool eventCaps;
        uint16_t mods;
        bool keyDown;
        bool needed;
        // Read only for rows with needed set, so the 0 in the other rows is a filler.
        uint16_t modsAfter;
    } cases[] = {
        {"off in the event, on in SDL, key up", false, KMOD_CAPS, false, true, 0},
        {"other modifiers stay", false, KMOD_CAPS | KMOD_LSHIFT, false, true, KMOD_LSHIFT},
        {"key still pressed", false, KMOD_CAPS, true, false, 0},
        {"on in the event", true, KMOD_CAPS, false, false, 0},
        {"off in SDL too", false, KMOD_LSHIFT, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CapsLockKeyUp up = repairCapsLock(c.eventCaps, c.mods, c.keyDown, 9);
        EXPECT_EQ(up.needed, c.needed);
        if (!c.needed) continue;
        // 0x301 is SDL_KEYUP; the key code is scancode 57 with SDL's scancode bit, 0x40000000 |
        // 0x39.
        EXPECT_EQ(up.type, 0x301u);
        EXPECT_EQ(up.scancode, 57);
        EXPECT_EQ(up.keyCode, 0x40000039);
        EXPECT_EQ(up.windowId, 9u);
        EXPECT_EQ(up.modifiers, c.modsAfter);
    }
}

}  // namespace

/*
 * Checks how the display options of a command line end up in a Session_c and in the
 * DisplayCapabilities record. parseDisplayOptions gets the arguments first;
 * buildDisplayCapabilities then gets the same session with the options as one text line and fills
 * the record. FixedDisplays supplies the screens and notes the windows asked for, so the expected
 * numbers do not depend on the machine.
 */
#include "DisplayCapabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayOptions.h"
#include "FixedDisplays.h"
#include "Session_c.h"
#include "TempHome.h"

using namespace zvtest;

namespace {

// 1440 x 900 with a menu bar of 25 and a Dock of 70 on the left; a second
// screen of 1920 x 1080 to its right.
std::vector<FixedDisplays::Screen> twoScreens() {
    return {{{0, 0, 1440, 900}, {70, 25, 1370, 875}, true},
            {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}, true}};
}

struct Case {
    const char* name;
    std::vector<const char*> args;
    // Expected results.
    uint8_t seamless, desktop, plugin, windowless, multiMonitor;
    uint64_t displayFlags, windowFlags, capabilityFlags;
    int32_t width, height;
    int windows;             // desktop windows asked for
    // windowRect is x, y, width and height; displayBounds is left, top, right and bottom.
    SessionDisplayRect windowRect;  // of the first one
    Session_c::Rect displayBounds;
};

// The added parts share no bits, so + works like |: the value is 0x20002F7, and 0x20002F4 for a
// desktop window. The row with -cw 0 and -dfw 0 takes 0xC0 off again, the sum of the last two
// parts.
constexpr uint64_t kSeamlessWindow = 0x2000234 + 3 + 0x80 + 0x40;
constexpr uint64_t kDesktopWindow = 0x2000234 + 0x80 + 0x40;
// -st has three outcomes: without it the value stays as here, 1 adds 0x1000 and 0 adds 0x2000.
constexpr uint64_t kCaps = 0x40000240;

// Puts one blank between arguments and adds no quotes, so an argument with a blank in it would
// fall apart; the table has none.
std::string joined(const std::vector<const char*>& args) {
    std::string line;
    for (const char* a : args) line += std::string(line.empty() ? "" : " ") + a;
    return line;
}

}  // namespace

// Rows on size and place: 800x600 without a position is centred on the first screen, x = (1440 -
// 800) / 2 = 320 and y = (900 - 600) / 2 = 150. A given position is used as it is, even with a
// size larger than the screen. A value that is missing, malformed or out of bounds falls back to
// the full 1440 x 900, and one bad number is enough: 0x0x99999x2000 loses its 2000 too.
TEST(DisplayCapabilities, OptionTable) {
    // Rows on modes and flags: no switch means seamless, and -plugin wins over -f. A plugin given
    // -WinHandle asks for no window, one without it does. Windowless sessions have 0x100d where
    // the others have bit 2 set as well. -mx 32 adds 0x20000, while 15 and 160 add nothing. -md 1
    // adds 0x200 even after -md5max, so a search for -md must not stop at the longer name. Options
    // after -r change nothing.
    const Case cases[] = {
        {"no switches",
         {},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-f",
         {"-f"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"-desktop with 800x600",
         {"-desktop", "-geometry", "800x600"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         800,
         600,
         1,
         {320, 150, 800, 600},
         {0, 0, 800, 600}},
        {"geometry in one argument, larger than the display",
         {"-desktop", "-geometry=10x20x3000x2000"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         3000,
         2000,
         1,
         {10, 20, 3000, 2000},
         {0, 0, 3000, 2000}},
        {"geometry beyond the bounds gives the default",
         {"-desktop", "-geometry", "0x0x99999x2000"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"geometry without an x",
         {"-f", "-geometry", "1024"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"geometry with two x",
         {"-f", "-geometry", "1x2x3"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"geometry as the last argument",
         {"-f", "-geometry"},
         0,
         1,
         0,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"plugin with a foreign window",
         {"-plugin", "-WinHandle", "4711"},
         0,
         0,
         1,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 1440, 900}},
        {"plugin without a window number gets its own window",
         {"-f", "-plugin"},
         0,
         0,
         1,
         1,
         0,
         0x100d,
         kDesktopWindow,
         kCaps,
         1440,
         900,
         1,
         {0, 0, 1440, 900},
         {0, 0, 1440, 900}},
        {"-mm 0",
         {"-mm", "0"},
         1,
         0,
         0,
         0,
         0,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 1440, 900}},
        {"-so 1 in a seamless session",
         {"-so", "1"},
         1,
         0,
         0,
         1,
         1,
         0x100d,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-so 0",
         {"-so", "0"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-mx 32",
         {"-mx", "32"},
         1,
         0,
         0,
         0,
         1,
         0x2100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-mx 15",
         {"-mx", "15"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-mx 160 adds nothing",
         {"-mx", "160"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-md5max before -md",
         {"-md5max", "100", "-md", "1"},
         1,
         0,
         0,
         0,
         1,
         0x120f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-st 1",
         {"-st", "1"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps | 0x1000,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-st 0",
         {"-st", "0"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps | 0x2000,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"-cw 0 -dfw 0",
         {"-cw", "0", "-dfw", "0"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow - 0xC0,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
        {"the remote program's arguments are its own",
         {"-r", "-so", "1"},
         1,
         0,
         0,
         0,
         1,
         0x100f,
         kSeamlessWindow,
         kCaps,
         1440,
         900,
         0,
         {},
         {0, 0, 3360, 1080}},
    };
    TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the session in the inner block, so the windows can be checked for destruction
        // after the session's destructor has run.
        FixedDisplays displays(twoScreens());
        {
            Session_c session;
            std::vector<const char*> argv = c.args;
            // The arguments start with an option at index 0; no program path goes in front, unlike
            // for CommandLine::parse.
            ASSERT_TRUE(
                parseDisplayOptions(&session, argv.data(), static_cast<int>(argv.size()), L"Talvora"));
            DisplayCapabilities record;
            buildDisplayCapabilities(&session, joined(c.args), record);
            EXPECT_EQ(session.seamless, c.seamless);
            EXPECT_EQ(session.desktop, c.desktop);
            EXPECT_EQ(session.plugin, c.plugin);
            EXPECT_EQ(session.windowless, c.windowless);
            // For the other modes the multiMonitor column is not compared, so its 0 there says
            // nothing about the field.
            if (c.seamless) {
                EXPECT_EQ(session.multiMonitor, c.multiMonitor);
            }
            EXPECT_EQ(record.displayFlags, c.displayFlags);
            EXPECT_EQ(record.windowFlags, c.windowFlags);
            EXPECT_EQ(record.capabilityFlags, c.capabilityFlags);
            EXPECT_EQ(record.capabilityLevel, 2u);
            EXPECT_EQ(record.recordSize, 24);
            EXPECT_EQ(record.displayWidth, c.width);
            EXPECT_EQ(record.displayHeight, c.height);
            // With both screens in use, right = 1440 + 1920 = 3360 and bottom is the larger
            // height, 1080; with -mm 0 the first screen's 1440 and 900 remain. The record's width
            // and height are 1440 and 900 in both cases.
            EXPECT_EQ(session.displayBounds.right, c.displayBounds.right);
            EXPECT_EQ(session.displayBounds.bottom, c.displayBounds.bottom);
            ASSERT_EQ(static_cast<int>(displays.windows().size()), c.windows);
            if (c.windows > 0) {
                const SessionDisplayRect& r = displays.windows()[0].rect;
                EXPECT_EQ(r.x, c.windowRect.x);
                EXPECT_EQ(r.y, c.windowRect.y);
                EXPECT_EQ(r.w, c.windowRect.w);
                EXPECT_EQ(r.h, c.windowRect.h);
                EXPECT_EQ(displays.windows()[0].title, "Talvora");
            }
        }
        // Every window the session asked for is destroyed with it, whatever its mode.
        for (const FixedDisplays::Window& w : displays.windows()) EXPECT_TRUE(w.destroyed);
    }
}

TEST(DisplayCapabilities, UsableAreaAndNumbers) {
    TempHome home;
    FixedDisplays displays(twoScreens());
    Session_c session;
    DisplayCapabilities record;
    // There is no parseDisplayOptions call here: these numbers are taken from the text line, some
    // into the record and others into the session.
    buildDisplayCapabilities(&session, "-md5max 100 -md5min 5 -dcptsize 30 -krm 2 -metal 1", record);
    // The Dock on the left: usable from x 70 with width 1370, so right = 1440.
    EXPECT_EQ(record.usableLeft, 70);
    EXPECT_EQ(record.usableTop, 25);
    EXPECT_EQ(record.usableRight, 1440);
    EXPECT_EQ(record.usableBottom, 900);
    EXPECT_EQ(record.md5Upper, 100);
    EXPECT_EQ(record.md5Lower, 5);
    EXPECT_EQ(session.dcptSize, 30);
    // The 2 from -krm is stored with 0x10 added.
    EXPECT_EQ(session.keyboardMode.load(), 0x12);
    EXPECT_EQ(session.metal, 1);
    EXPECT_EQ(session.displayCount, 2);
    // The session's usable area spans both screens: left 70 from the first, top 0 and right 1440 +
    // 1920 = 3360 from the second. The bottom is the second screen's full 1080, not the 1050 of
    // its usable height.
    EXPECT_EQ(session.usableBounds.left, 70);
    EXPECT_EQ(session.usableBounds.top, 0);
    EXPECT_EQ(session.usableBounds.right, 3360);
    EXPECT_EQ(session.usableBounds.bottom, 1080);
}

// A layout text over the limit is dropped whole and not cut: 259 characters are kept, 260 leave it
// empty. 259 and a closing null just fill a buffer of 260 elements, the size the map tests hand to
// getClientSessionLayoutText.
TEST(DisplayCapabilities, LayoutTextLimit) {
    FixedDisplays displays(twoScreens());
    struct Case {
        size_t length;
        size_t kept;
    } cases[] = {{259, 259}, {260, 0}};
    for (const Case& c : cases) {
        Session_c session;
        const std::string value(c.length, 'k');
        const char* argv[] = {"-kb", value.c_str()};
        parseDisplayOptions(&session, argv, 2, L"t");
        EXPECT_EQ(session.layoutText.size(), c.kept) << c.length;
    }
}

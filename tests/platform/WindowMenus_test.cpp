// The host's window menus through its own requests, on SDL's dummy driver: the
// display component makes the windows, request 5 edits their mirrored items,
// and an item picked in the client's menu bar goes back as a window command.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DialogFonts.h"
#include "DialogTable.h"
#include "DialogWindow.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPeers.h"
#include "DisplayPlatformSDL.h"
#include "MenuBarWindowSDL.h"
#include "WindowMenuBarSDL.h"
#include "WindowMenuModel.h"

using namespace zvtest;

namespace {

// Every entry: "id:title" with "(hidden)", then its items as "-" for a
// separator, else title#tag in hex, "!" disabled, "*" checked.
std::string describe(const WindowMenuModel& model) {
    std::string out;
    for (const WindowMenuModel::Window& w : model.windows()) {
        if (!out.empty()) out += " / ";
        out += std::to_string(w.windowId) + ":" + w.title + (w.hidden ? "(hidden)" : "");
        for (const WindowMenuModel::Item& item : w.items) {
            out += "|";
            if (item.separator) {
                out += "-";
                continue;
            }
            char tag[16];
            // Tags print in hex, so command 100 reads as 64 in the expected strings.
            std::snprintf(tag, sizeof(tag), "%X", static_cast<unsigned>(item.tag));
            out += item.title + "#" + tag;
            if (!item.enabled) out += "!";
            if (item.checked) out += "*";
        }
    }
    return out;
}

// Request 5, types 7 and 8: item, flags, then the record (mask 0x10 when a text follows).
DisplayWire insertion(int32_t type, int32_t item, int32_t flags, int32_t itemType, int32_t command,
                      const std::wstring& text) {
    DisplayWire w;
    // Only item type 0 carries a text. A separator (type 2048) is sent with mask 0, a final 0 and
    // no string after it.
    const bool hasText = itemType == 0;
    w.i(type).i(item).i(flags).i(hasText ? 0x10 : 0).i(itemType).i(0).i(command).i(0);
    w.i(static_cast<int32_t>(text.size())).i(hasText ? 1 : 0);
    if (hasText) w.utf(text);
    return w;
}

// Request 5 with an item and flags only (types 3, 4, 5, 9, 11).
DisplayWire operation(int32_t type, int32_t item, int32_t flags) {
    return DisplayWire().i(type).i(item).i(flags);
}

// The body of request -18. It names no window: the title goes to the current one, which is the
// window made last or the one chosen since by request -21.
DisplayWire title(const std::wstring& text) {
    return DisplayWire().i(0x4).biased(static_cast<int32_t>(text.size())).utf(text);
}

// SDL stays up for the whole suite, while the platform, the object tables and the peers are set up
// for each test. The platform is installed before the peers are initialised, and the one it
// displaced is kept so that TearDown can put it back.
class WindowMenus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        DialogFonts::closeAll();
        SDL_Quit();
    }
    void SetUp() override {
        previous = DisplayPlatform::install(&platform);
        DisplayObjectTablesRIP::install();
        peers.initialise();
    }
    void TearDown() override {
        // The windows go with the session's tables: their entries with them.
        peers.send(-47, DisplayWire().i(3));
        // Either window may be absent here: the second test makes no window 3, and the first has
        // already destroyed window 4. No test reads the failure count after this point.
        peers.send(-47, DisplayWire().i(4));
        // The menu bar is reset once the windows are gone, and the previous platform returns last,
        // so the destroying requests still run against the platform that made the windows.
        WindowMenuBarSDL::reset();
        DisplayPlatform::install(previous);
    }
    // Taking the bytes also empties the buffer, so each call gives only what was sent since the
    // one before.
    std::string sent() { return toHex(peers.pair().toHost().take()); }

    DisplayPlatformSDL platform;
    DisplayPlatform* previous = nullptr;
    DisplayPeers peers{11, false};
};

// One request to the display side and the whole menu model expected after it. An empty text in
// after also means that the menu bar must be hidden.
struct HostStep {
    const char* name;
    CS_RequestId id;
    DisplayWire args;
    const char* after;
};

TEST_F(WindowMenus, TheHostsRequestsEditTheMirroredMenu) {
    // With this flag the item number is a position counted from 0; without it, the number is a
    // command to look for.
    const int32_t pos = 0x400;
    // The steps build on each other, so adding, dropping or moving one changes what the later ones
    // must expect. Misses differ by kind: inserting at position 9 of a one-item menu appends,
    // inserting before the unknown command 999 goes to the top, and removing position 5 does
    // nothing. Commands 100 to 103 show as 64 to 67, and 0xF060 is stored as FFFE yet is still
    // found by its original number.
    const HostStep steps[] = {
        {"a window without the menu flag gets no entry", -53, DisplayWire().i(3).i(0).i(0).i(0), ""},
        {"request 5 on it changes nothing", 5, insertion(7, 0, pos, 0, 100, L"Lost"), ""},
        {"a window with the menu flag gets an untitled entry", -53, DisplayWire().i(4).i(0).i(0x8).i(0),
         "4:Untitled"},
        {"the window's title names its entry", -18, title(L"Report"), "4:Report"},
        {"insert by position, first & dropped", 5, insertion(7, 0, pos, 0, 100, L"&File"),
         "4:Report|File#64"},
        {"a position past the end appends", 5, insertion(7, 9, pos, 0, 101, L"A&&B"),
         "4:Report|File#64|A&B#65"},
        {"the host's close command becomes the close window command", 5,
         insertion(7, 101, 0, 0, 0xF060, L"Close"), "4:Report|File#64|Close#FFFE|A&B#65"},
        {"by an unknown command at the top", 5, insertion(7, 999, 0, 0, 102, L"Top"),
         "4:Report|Top#66|File#64|Close#FFFE|A&B#65"},
        {"a separator", 5, insertion(7, 1, pos, 2048, 0, L""), "4:Report|Top#66|-|File#64|Close#FFFE|A&B#65"},
        {"replace at a position", 5, insertion(8, 0, pos, 0, 103, L"New"),
         "4:Report|New#67|-|File#64|Close#FFFE|A&B#65"},
        {"remove by the host's close command", 5, operation(5, 0xF060, 0),
         "4:Report|New#67|-|File#64|A&B#65"},
        {"remove by position 5 of four removes nothing", 5, operation(9, 5, pos),
         "4:Report|New#67|-|File#64|A&B#65"},
        {"remove by position", 5, operation(9, 1, pos), "4:Report|New#67|File#64|A&B#65"},
        {"0x1 disables", 5, operation(4, 100, 0x1), "4:Report|New#67|File#64!|A&B#65"},
        {"0x2 by position disables", 5, operation(4, 2, 0x2 | pos), "4:Report|New#67|File#64!|A&B#65!"},
        {"0 enables again", 5, operation(4, 100, 0), "4:Report|New#67|File#64|A&B#65!"},
        {"0x8 checks", 5, operation(11, 103, 0x8), "4:Report|New#67*|File#64|A&B#65!"},
        {"a find changes nothing", 5, operation(3, 103, 0), "4:Report|New#67*|File#64|A&B#65!"},
        {"hiding the window hides its entry", -4, DisplayWire().boolean(false).boolean(false),
         "4:Report(hidden)|New#67*|File#64|A&B#65!"},
        {"showing it shows the entry", -4, DisplayWire().boolean(true).boolean(false),
         "4:Report|New#67*|File#64|A&B#65!"},
        {"back to the window without a menu", -21, DisplayWire().i(3), "4:Report|New#67*|File#64|A&B#65!"},
        {"its title changes no entry", -18, title(L"Other"), "4:Report|New#67*|File#64|A&B#65!"},
    };
    for (const HostStep& s : steps) {
        SCOPED_TRACE(s.name);
        peers.send(s.id, s.args);
        EXPECT_EQ(describe(WindowMenuBarSDL::model()), s.after);
        ASSERT_NE(WindowMenuBarSDL::presenter(), nullptr);
        // The bar follows the presence of entries, not their visibility: with window 4 hidden, its
        // entry remains and the bar stays shown.
        EXPECT_EQ(WindowMenuBarSDL::presenter()->isShown(), s.after[0] != 0);
    }
    // Requests that had nothing to change, such as the insertion into the window without a menu,
    // do not count as failures either.
    EXPECT_EQ(peers.failures(), 0);

    // The window's destruction takes its entry and the menu bar with it.
    peers.send(-47, DisplayWire().i(4));
    EXPECT_EQ(describe(WindowMenuBarSDL::model()), "");
    // The presenter outlives the last entry; it is hidden, not destroyed, so the pointer can still
    // be used here.
    EXPECT_FALSE(WindowMenuBarSDL::presenter()->isShown());
}

// Follows a pick through both levels of the menu: the list of windows, then the items of the
// chosen window, then the bytes that go to the host.
TEST_F(WindowMenus, AnItemPickedInTheMenuBarReachesTheHost) {
    peers.send(-53, DisplayWire().i(4).i(0).i(0x8).i(0));
    peers.send(5, insertion(7, 0, 0x400, 0, 0x20, L"&Open"));
    peers.send(5, insertion(7, 1, 0x400, 0, 0xF060, L"Close"));
    peers.send(5, insertion(7, 2, 0x400, 0, 0xF100, L"Keys"));
    // Throws away whatever the set-up requests caused to be sent, so that the first comparison
    // below sees only its own pick.
    sent();
    MenuBarWindowSDL* bar = WindowMenuBarSDL::presenter();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isShown());
    bar->openWindowsMenu(WindowMenuBarSDL::model());
    ASSERT_NE(bar->windowsList(), nullptr);
    ASSERT_EQ(bar->windowsList()->rowCount(), 1u);
    // Choosing the window's row is what opens its items; before that, only the list of windows is
    // there.
    bar->windowsList()->selectRow(0);
    ASSERT_NE(bar->itemsList(), nullptr);
    ASSERT_EQ(bar->itemsList()->rowCount(), 3u);

    struct Pick {
        const char* name;
        int row;
        const char* args;  // request 2 after its header; empty: nothing sent
    };
    const Pick picks[] = {
        {"an application command", 0, "04 20 00"},
        {"the close command", 1, "04 80 81 7F FE 00"},
        {"a system command without a window command sends nothing", 2, ""},
    };
    // The items list is still there after a pick, so the menu is not opened again between rows.
    // For the last row, expected stays empty, and any byte sent would fail the comparison.
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.name);
        bar->itemsList()->selectRow(p.row);
        std::vector<uint8_t> expected;
        if (p.args[0] != 0) {
            expected = peers.header(2);
            const std::vector<uint8_t> a = hexBytes(p.args);
            expected.insert(expected.end(), a.begin(), a.end());
        }
        EXPECT_EQ(sent(), toHex(expected));
    }

    // An edit while the items are open shows at once.
    peers.send(5, operation(5, 0x20, 0));
    // The list is fetched again after the edit and not kept in a variable across it. With command
    // 0x20 removed, Close moves up from row 1 to row 0.
    ASSERT_NE(bar->itemsList(), nullptr);
    EXPECT_EQ(bar->itemsList()->rowCount(), 2u);
    EXPECT_EQ(bar->itemsList()->row(0).first, "Close");
}

}  // namespace

// The client's menu bar for the host windows' menus, on SDL's dummy driver:
// choosing a window opens its items, picking one sends its window command.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "DialogFonts.h"
#include "DialogTable.h"
#include "DialogWindow.h"
#include "DisplayPeers.h"
#include "MenuBarWindowSDL.h"
#include "WindowMenuModel.h"

using namespace zvtest;

namespace {

class MenuBar : public ::testing::Test {
protected:
    // SDL is brought up once for the whole suite, while peers and model are new for each test.
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        DialogFonts::closeAll();
        SDL_Quit();
    }
    void SetUp() override { peers.initialise(); }

    void insert(int32_t window, int32_t position, int32_t type, int32_t command, const wchar_t* text) {
        DisplayObjectTables::MenuItemRecord record;
        record.type = type;
        record.commandId = command;
        record.text = text;
        // Counts wide characters without the terminator; an item without text, like the separator,
        // gets 0.
        record.textLength = text != nullptr ? static_cast<int32_t>(wcslen(text)) : 0;
        model.insertItem(window, false, position, true, record);
    }
    // Takes the bytes waiting for the host, so each call shows just what was sent since the one
    // before.
    std::string sent() { return toHex(peers.pair().toHost().take()); }

    DisplayPeers peers;
    WindowMenuModel model;
};

TEST_F(MenuBar, PickingAnItemSendsItsCommand) {
    MenuBarWindowSDL bar;
    bar.refresh(model);
    EXPECT_FALSE(bar.isShown());

    model.addWindow(3, "Untitled");
    model.addWindow(4, "Untitled");
    // Both windows begin with the same title, so Report in row 1 shows that the rename reached
    // window 4 and left the order alone.
    model.setWindowTitle(4, "Report");
    insert(4, 0, 0, 100, L"&Open");
    insert(4, 1, 2048, 0, nullptr);
    insert(4, 2, 0, 0xFFFE, L"Close");
    insert(4, 3, 0, 101, L"Print");
    // Despite the method's name, the flag 0x1 disables command 101 here; the last pick relies on
    // it.
    model.enableItem(4, 101, 0x1);
    bar.refresh(model);
    ASSERT_TRUE(bar.isShown());

    bar.openWindowsMenu(model);
    ASSERT_NE(bar.windowsList(), nullptr);
    ASSERT_EQ(bar.windowsList()->rowCount(), 2u);
    EXPECT_EQ(bar.windowsList()->row(1).first, "Report");
    bar.windowsList()->selectRow(1);
    ASSERT_NE(bar.itemsList(), nullptr);
    ASSERT_EQ(bar.itemsList()->rowCount(), 4u);
    // The ampersand of "&Open" is not part of the shown text.
    EXPECT_EQ(bar.itemsList()->row(0).first, "Open");

    struct Pick {
        const char* name;
        int row;
        const char* args;
    };
    // Rows match the insert positions 0 to 3. Empty args mean that nothing at all is sent, not
    // even a header. Picking row 0 twice must send the command twice, so a pick has to leave the
    // items list open.
    const Pick picks[] = {
        {"an application item", 0, "04 80 64 00"}, {"the same item again", 0, "04 80 64 00"},
        {"a separator sends nothing", 1, ""},      {"the close item", 2, "04 80 81 7F FE 00"},
        {"a disabled item sends nothing", 3, ""},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.name);
        bar.itemsList()->selectRow(p.row);
        std::vector<uint8_t> expected;
        if (p.args[0] != 0) {
            expected = peers.header(2);
            const std::vector<uint8_t> a = hexBytes(p.args);
            expected.insert(expected.end(), a.begin(), a.end());
        }
        EXPECT_EQ(sent(), toHex(expected));
    }

    // The items popup follows the model; the bar goes with the last window.
    model.removeWindow(4);
    // Window 3 is still in the model, so this refresh closes the items popup of window 4 but keeps
    // the bar.
    bar.refresh(model);
    EXPECT_EQ(bar.itemsList(), nullptr);
    EXPECT_TRUE(bar.isShown());
    model.removeWindow(3);
    bar.refresh(model);
    EXPECT_FALSE(bar.isShown());
}

}  // namespace

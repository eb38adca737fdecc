// The mirrored window menus: the host's menu edits as operations on the model,
// and the window command a picked item sends.
#include "WindowMenuModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayPeers.h"
#include "DisplayStateRegistry.h"

using namespace zvtest;

namespace {

// The window's items: "-" a separator, else title#tag, "!" disabled, "*" checked.
std::string describe(const WindowMenuModel& model, int32_t windowId) {
    const WindowMenuModel::Window* w = model.window(windowId);
    // Keeps a window without an entry distinct from one whose menu is empty, which gives an empty
    // string.
    if (w == nullptr) return "(none)";
    std::string out;
    for (const WindowMenuModel::Item& item : w->items) {
        if (!out.empty()) out += "|";
        // Separators have no title or tag worth showing, so the rest of the formatting is skipped
        // for them.
        if (item.separator) {
            out += "-";
            continue;
        }
        out += item.title + "#" + std::to_string(item.tag);
        if (!item.enabled) out += "!";
        if (item.checked) out += "*";
    }
    return out;
}

// Selects the model call in the loop below. Insert and Replace share insertItem and differ in its
// second argument.
enum Kind { Insert, Replace, Remove, Enable, Check };

struct MenuOp {
    const char* name;
    Kind kind;
    int32_t window;
    // A position counted from 0 when the by-position bit is set in flags, otherwise the command id
    // to look for.
    int32_t item;
    int32_t flags;  // insertions: by position when 0x400
    int32_t type;
    int32_t command;
    const wchar_t* text;
    // The whole menu as describe prints it once this step and those before it have run.
    const char* after;
};

TEST(WindowMenuModel, HostEditsChangeTheMirroredItems) {
    const int32_t pos = WindowMenuModel::kByPosition;
    // The steps build on each other in one model, so moving or removing a row changes what later
    // rows must expect. A target that is not found matters for insertion, which falls back to the
    // end (position) or the top (command), while a removal then does nothing. Enabling works by
    // absence: flag 0x1 or 0x2 disables, and 0 enables.
    const MenuOp ops[] = {
        {"by position into an empty menu, first & dropped", Insert, 3, 0, pos, 0, 100, L"&File", "File#100"},
        {"a position past the end appends", Insert, 3, 5, pos, 0, 101, L"Edit", "File#100|Edit#101"},
        {"by command goes before that item; && keeps one &", Insert, 3, 101, 0, 0, 102, L"A&&B",
         "File#100|A&B#102|Edit#101"},
        {"an unknown command inserts at the top", Insert, 3, 999, 0, 0, 103, L"Top",
         "Top#103|File#100|A&B#102|Edit#101"},
        {"a separator", Insert, 3, 1, pos, 2048, 0, nullptr, "Top#103|-|File#100|A&B#102|Edit#101"},
        {"another type inserts nothing", Insert, 3, 0, pos, 4, 104, L"X",
         "Top#103|-|File#100|A&B#102|Edit#101"},
        {"replace at a position", Replace, 3, 0, pos, 0, 0xFFFE, L"Close",
         "Close#65534|-|File#100|A&B#102|Edit#101"},
        {"replace by command", Replace, 3, 102, 0, 0, 105, L"Paste",
         "Close#65534|-|File#100|Paste#105|Edit#101"},
        {"remove by position", Remove, 3, 1, pos, 0, 0, nullptr, "Close#65534|File#100|Paste#105|Edit#101"},
        {"remove by tag", Remove, 3, 105, 0, 0, 0, nullptr, "Close#65534|File#100|Edit#101"},
        {"remove by position 5 of three removes nothing", Remove, 3, 5, pos, 0, 0, nullptr,
         "Close#65534|File#100|Edit#101"},
        {"remove an unknown tag removes nothing", Remove, 3, 555, 0, 0, 0, nullptr,
         "Close#65534|File#100|Edit#101"},
        {"enable with 0x1 disables", Enable, 3, 100, 0x1, 0, 0, nullptr, "Close#65534|File#100!|Edit#101"},
        {"enable with 0x2 by position disables", Enable, 3, 2, 0x2 | pos, 0, 0, nullptr,
         "Close#65534|File#100!|Edit#101!"},
        {"enable with 0 enables", Enable, 3, 100, 0, 0, 0, nullptr, "Close#65534|File#100|Edit#101!"},
        {"check with 0x8", Check, 3, 101, 0x8, 0, 0, nullptr, "Close#65534|File#100|Edit#101!*"},
        {"check with 0 clears", Check, 3, 2, pos, 0, 0, nullptr, "Close#65534|File#100|Edit#101!"},
        {"a window without a menu changes nothing", Insert, 4, 0, pos, 0, 1, L"Lost", "(none)"},
    };
    WindowMenuModel model;
    model.addWindow(3, "Untitled");
    for (const MenuOp& op : ops) {
        SCOPED_TRACE(op.name);
        // A new record for each step, so no field carries over from the step before.
        DisplayObjectTables::MenuItemRecord record;
        record.type = op.type;
        record.commandId = op.command;
        record.text = op.text;
        // The length leaves out the terminator. Separators and removals have no text, and wcslen
        // must not be given a null pointer.
        record.textLength = op.text != nullptr ? static_cast<int32_t>(wcslen(op.text)) : 0;
        // insertItem takes this as a bool, whereas the other three calls receive the flags whole
        // and find the bit themselves.
        const bool byPosition = (op.flags & pos) != 0;
        switch (op.kind) {
            case Insert:
                model.insertItem(op.window, false, op.item, byPosition, record);
                break;
            case Replace:
                model.insertItem(op.window, true, op.item, byPosition, record);
                break;
            case Remove:
                model.removeItem(op.window, op.item, op.flags);
                break;
            case Enable:
                model.enableItem(op.window, op.item, op.flags);
                break;
            case Check:
                model.checkItem(op.window, op.item, op.flags);
                break;
        }
        EXPECT_EQ(describe(model, op.window), op.after);
    }
}

TEST(WindowMenuModel, WindowEntriesAndTitles) {
    WindowMenuModel model;
    model.addWindow(3, "Untitled");
    model.addWindow(9, "Untitled");
    // Adding an id that is already present makes no second entry and keeps the old title, as the
    // checks below show.
    model.addWindow(3, "again");
    ASSERT_EQ(model.windows().size(), 2u);
    model.setWindowTitle(9, "Report \xC3\xA9t\xC3\xA9");
    // The second argument says whether the window is shown, so false marks it hidden.
    model.hideWindow(3, false);
    EXPECT_EQ(model.window(3)->title, "Untitled");
    EXPECT_TRUE(model.window(3)->hidden);
    EXPECT_EQ(model.window(9)->title, "Report \xC3\xA9t\xC3\xA9");
    model.removeWindow(3);
    EXPECT_EQ(model.window(3), nullptr);
    // Window 9 is still there, so removing 3 does not empty the model.
    EXPECT_FALSE(model.empty());
}

TEST(WindowMenuModel, TitlesUseTheTextsOwnLength) {
    // The length limits the text but a terminator ends it sooner: 5 stops after the accented
    // letter, 7 goes on past the dropped & to the !, and 100 gives the same as 7. A negative
    // length gives an empty title. 0x00E9 becomes the two UTF-8 bytes C3 A9.
    const wchar_t text[] = {L'S', L'a', L'v', L'e', 0x00E9, L'&', L'!', 0};
    EXPECT_EQ(WindowMenuModel::itemTitle(text, 5), "Save\xC3\xA9");
    EXPECT_EQ(WindowMenuModel::itemTitle(text, 7), "Save\xC3\xA9!");
    EXPECT_EQ(WindowMenuModel::itemTitle(text, 100), "Save\xC3\xA9!");
    EXPECT_EQ(WindowMenuModel::itemTitle(text, -1), "");
    // A long host text is converted whole.
    std::wstring longText(70000, L'x');
    EXPECT_EQ(WindowMenuModel::itemTitle(longText.c_str(), 70000).size(), 70000u);
}

struct PickCase {
    const char* name;
    // Decides how tag is read: under kWindowsMenuTag the tag is a window id, otherwise parent is
    // the window and tag the command.
    int32_t parent;
    int32_t tag;
    const char* args;  // request 2's arguments, empty when nothing is sent
};

TEST(WindowMenuModel, PickedItemsSendTheirWindowCommandByteForByte) {
    // The arguments are the window, the command and a closing 00. Command 100 goes out as 80 64,
    // and 0xEFFF as 80 81 6F FF, that is 0x8000 + 0x6FFF. A window's entry sends 0xFFF7 for that
    // window.
    const PickCase cases[] = {
        {"a window's entry activates it", WindowMenuModel::kWindowsMenuTag, 3, "03 80 81 7F F7 00"},
        {"the close command", 3, 0xFFFE, "03 80 81 7F FE 00"},
        {"the restore command", 3, 0xFFF9, "03 80 81 7F F9 00"},
        {"an application command", 3, 100, "03 80 64 00"},
        {"the highest application command", 3, 0xEFFF, "03 80 81 6F FF 00"},
        {"0xF100 sends nothing", 3, 0xF100, ""},
        {"0xFFF8 sends nothing", 3, 0xFFF8, ""},
        {"0xFFFF sends nothing", 3, 0xFFFF, ""},
    };
    DisplayPeers peers;
    peers.initialise();
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty argument string marks a tag that must send nothing, for which menuSelected has
        // to return false.
        const bool sends = c.args[0] != 0;
        EXPECT_EQ(WindowMenuModel::menuSelected(c.parent, c.tag), sends);
        const std::string expected = sends ? toHex([&] {
            std::vector<uint8_t> b = peers.header(2);
            const std::vector<uint8_t> a = hexBytes(c.args);
            b.insert(b.end(), a.begin(), a.end());
            return b;
        }())
                                           : "";
        // Taken in full for each pick, so bytes from one case cannot show up in the next.
        EXPECT_EQ(toHex(peers.pair().toHost().take()), expected);
    }
    // With no current session, the command 100 that was sent above is now refused and writes
    // nothing.
    currentSessionId = 0;
    EXPECT_FALSE(WindowMenuModel::menuSelected(3, 100));
    EXPECT_EQ(toHex(peers.pair().toHost().take()), "");
}

}  // namespace

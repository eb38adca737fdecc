/*
 * Checks the display code's per-session questions, asked through DisplaySessionAccess, against a
 * session registered in the client session map. The fixture puts one session under number 5 and
 * installs the session-backed access; ask() then collects the answers into one comparable value,
 * and other tests call setters and look at the session behind them. The map and the installed
 * access are process-wide, so the tests put back what they replace.
 */
#include "ClientSessionDisplayAccess.h"

#include <gtest/gtest.h>

#include "ClientSessionHandlers.h"
#include "ClientSessionMap.h"
#include "FixedDisplays.h"
#include "Session_c.h"

using namespace zvtest;

namespace {

// Every answer of the display's access for one session number, in one line.
struct Answers {
    bool seamless, multiMonitor, bounds, layout, backingStore, metal;
    int32_t dcpt, keyboard;
    DisplayRect rect;
    std::wstring text;
    bool operator==(const Answers& o) const {
        return seamless == o.seamless && multiMonitor == o.multiMonitor && bounds == o.bounds &&
               layout == o.layout && backingStore == o.backingStore && metal == o.metal && dcpt == o.dcpt &&
               keyboard == o.keyboard && rect.left == o.rect.left && rect.top == o.rect.top &&
               rect.right == o.rect.right && rect.bottom == o.rect.bottom && text == o.text;
    }
};

Answers ask(DisplaySessionAccess& access, int32_t number) {
    // Zeroes the plain members, so rect has a defined value even if getDisplayBounds leaves it
    // unwritten.
    Answers a{};
    a.seamless = access.isSeamless(number);
    a.multiMonitor = access.isMultiMonitor(number);
    a.bounds = access.getDisplayBounds(number, a.rect);
    a.layout = access.getLayoutText(number, a.text);
    a.backingStore = access.getBackingStoreFlag(number);
    a.metal = access.isMetal(number);
    a.dcpt = access.getDcptSize(number);
    a.keyboard = access.getKeyboardMode(number);
    return a;
}

class ClientSessionDisplayAccessTest : public ::testing::Test {
protected:
    ClientSessionDisplayAccessTest() {
        createClientSessionMap();
        session.seamless = 0;
        session.multiMonitor = 0;
        session.backingStoreFlag = 0;
        session.metal = 1;
        session.dcptSize = 12;
        session.layoutText = L"ClientSideIME";
        session.displayBounds = {0, 0, 800, 600};
        addClientSession(5, &session);
        previous = DisplaySessionAccess::install(&ClientSessionDisplayAccess::instance());
    }
    // Takes the access and the map entry away before the members go: the map was given the address
    // of session, which dies right after this body.
    ~ClientSessionDisplayAccessTest() override {
        DisplaySessionAccess::install(previous);
        removeClientSession(5);
        destroyClientSessionMap();
    }

    Session_c session;
    DisplaySessionAccess* previous = nullptr;
};

TEST_F(ClientSessionDisplayAccessTest, AnswersComeFromTheSessionInTheMap) {
    DisplaySessionAccess none;
    // A plain DisplaySessionAccess supplies the expected answers, so the row for number 6 holds no
    // copied defaults.
    const Answers absent = ask(none, 5);
    const struct {
        const char* name;
        int32_t number;
        Answers expected;
    } cases[] = {
        {"session 5", 5, {false, false, true, true, false, true, 12, 1, {0, 0, 800, 600}, L"ClientSideIME"}},
        // A number the map does not hold answers as the built-in access does.
        {"absent number", 6, absent},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ask(DisplaySessionAccess::get(), c.number) == c.expected) << c.name;
}

TEST_F(ClientSessionDisplayAccessTest, KeyboardModeAndMonitorsReachTheSession) {
    DisplaySessionAccess& access = DisplaySessionAccess::get();
    access.setKeyboardMode(0x13, 5);
    EXPECT_EQ(session.keyboardMode.load(), 0x13);
    access.setKeyboardMode(7, 6);  // absent: nothing changes
    EXPECT_EQ(session.keyboardMode.load(), 0x13);

    // The screen is 1440 wide, yet the fixture's 800 stays while seamless is 0; once it is 1, the
    // same call takes the full 1440 by 900, not the 875-high second rectangle.
    FixedDisplays displays({{{0, 0, 1440, 900}, {0, 25, 1440, 875}, true}});
    access.updateMonitors(5);  // not seamless: kept
    EXPECT_EQ(session.displayBounds.right, 800);
    session.seamless = 1;
    access.updateMonitors(5);
    DisplayRect rect;
    ASSERT_TRUE(access.getDisplayBounds(5, rect));
    EXPECT_EQ(rect.right, 1440);
    EXPECT_EQ(rect.bottom, 900);
}

TEST(ClientSessionHandlers, InstallPutsTheSessionAccessInPlace) {
    // Keeps the access that was in place so that the last line can put it back for later tests.
    DisplaySessionAccess* before = DisplaySessionAccess::install(nullptr);
    ClientSessionHandlers::install();
    EXPECT_EQ(&DisplaySessionAccess::get(), &ClientSessionDisplayAccess::instance());
    DisplaySessionAccess::install(before);
}

}  // namespace

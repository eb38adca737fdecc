/*
 * Checks the process-wide map from session numbers to Session_c objects and the free functions
 * that answer questions by number. The tests build the map, add sessions that live on their own
 * stack, then read or change them by number. The map is shared state, so a test has to take its
 * sessions out and destroy the map before it ends. Removing a session hands back the same pointer,
 * and a session that dies takes its entries with it.
 */
#include "ClientSessionMap.h"

#include <gtest/gtest.h>

#include <cwchar>

#include "FixedDisplays.h"
#include "Session_c.h"

using namespace zvtest;

namespace {

// Every accessor's answer for one session number, in one line.
struct Answers {
    void* window;
    bool geometry, bounds, layout;
    bool plugin, desktop, seamless, windowless, backingStore, mc, scaling, multiMonitor, metal;
    int32_t ime, keyboard, dcpt;
    bool operator==(const Answers& o) const {
        return window == o.window && geometry == o.geometry && bounds == o.bounds && layout == o.layout &&
               plugin == o.plugin && desktop == o.desktop && seamless == o.seamless &&
               windowless == o.windowless && backingStore == o.backingStore && mc == o.mc &&
               scaling == o.scaling && multiMonitor == o.multiMonitor && metal == o.metal && ime == o.ime &&
               keyboard == o.keyboard && dcpt == o.dcpt;
    }
};

// The answers fill the struct in declaration order, so the calls must keep that order; two swapped
// bool answers would still compile. Of the functions with an output argument just the success flag
// is kept.
Answers ask(int32_t number) {
    ClientSessionRect r;
    wchar_t text[260];
    return Answers{getClientSessionWindow(number),
                   getClientSessionGeometry(number, r),
                   getClientSessionDisplayBounds(number, r),
                   getClientSessionLayoutText(number, text),
                   isClientSessionPlugin(number),
                   isClientSessionDesktop(number),
                   isClientSessionSeamless(number),
                   isClientSessionWindowless(number),
                   getClientSessionBackingStoreFlag(number),
                   getClientSessionMcFlag(number),
                   isClientSessionScalingAllowed(number),
                   isClientSessionMultiMonitor(number),
                   isClientSessionMetal(number),
                   getClientSessionImeMode(number),
                   getClientSessionKeyboardMode(number),
                   getClientSessionDcptSize(number)};
}

// An absent session does not answer false throughout: the backing store, mc, scaling and
// multi-monitor answers are true and the IME mode is -1.
const Answers kAbsent{nullptr, false, false, false, false, false, false, false,
                      true,    true,  true,  true,  false, -1,    0,     0};

}  // namespace

TEST(ClientSessionMap, AccessorsAnswerDefaultsForAbsentSessions) {
    destroyClientSessionMap();
    EXPECT_EQ(findClientSession(1), nullptr);
    EXPECT_TRUE(ask(1) == kAbsent) << "no map";
    createClientSessionMap();
    Session_c session;
    // Values unlike the absent defaults (multi-monitor true, size 0), so a lookup that missed the
    // session could not pass for a hit.
    session.multiMonitor = 0;
    session.layoutText = L"de";
    session.dcptSize = 12;
    ASSERT_TRUE(addClientSession(3, &session));
    EXPECT_TRUE(ask(4) == kAbsent) << "absent number";
    const Answers present{nullptr, true, true, true,  false, false, true, false,
                          true,    true, true, false, false, -1,    1,    12};
    EXPECT_TRUE(ask(3) == present);
    wchar_t text[260];
    ASSERT_TRUE(getClientSessionLayoutText(3, text));
    EXPECT_EQ(std::wstring(text), L"de");
    // The mode comes first and the session number second: mode 7 for session 3.
    setClientSessionKeyboardMode(7, 3);
    EXPECT_EQ(getClientSessionKeyboardMode(3), 7);
    setClientSessionKeyboardMode(9, 4);  // absent: no effect
    EXPECT_EQ(getClientSessionKeyboardMode(3), 7);
    EXPECT_EQ(removeClientSession(3), &session);
    destroyClientSessionMap();
}

TEST(ClientSessionMap, GeometryOnlyForAPluginWindow) {
    // With desktop and plugin both set the geometry stays unchanged, so the plugin flag alone does
    // not decide.
    struct Case {
        const char* name;
        uint8_t seamless, desktop, plugin;
        bool changes;
    } cases[] = {{"seamless", 1, 0, 1, false},
                 {"desktop", 0, 1, 1, false},
                 {"plugin", 0, 0, 1, true},
                 {"plain", 0, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        createClientSessionMap();
        Session_c session;
        session.seamless = c.seamless;
        session.desktop = c.desktop;
        session.plugin = c.plugin;
        addClientSession(2, &session);
        // The arguments are left, top, width and height. The stored edges are inclusive: right = 5
        // + 300 - 1 = 304 and bottom = 6 + 200 - 1 = 205, while the display bounds take the plain
        // size.
        setClientSessionGeometry(2, 5, 6, 300, 200);
        ClientSessionRect r;
        ASSERT_TRUE(getClientSessionGeometry(2, r));
        if (c.changes) {
            EXPECT_EQ(r.left, 5);
            EXPECT_EQ(r.top, 6);
            EXPECT_EQ(r.right, 304);
            EXPECT_EQ(r.bottom, 205);
            ASSERT_TRUE(getClientSessionDisplayBounds(2, r));
            EXPECT_EQ(r.right, 300);
            EXPECT_EQ(r.bottom, 200);
        } else {
            EXPECT_EQ(r.right, 0);  // the initial 0, 0, 1, 1
        }
        removeClientSession(2);
        destroyClientSessionMap();
    }
}

TEST(ClientSessionMap, MonitorsAreReReadForSeamlessSessions) {
    // The second screen lies left of the first, from x -1920 to 0, so the union runs from -1920 to
    // 1440, and its height of 1200 exceeds 900.
    FixedDisplays displays(
        {{{0, 0, 1440, 900}, {0, 25, 1440, 875}, true}, {{-1920, 0, 1920, 1200}, {}, true}});
    createClientSessionMap();
    Session_c session;
    session.multiMonitor = 1;
    addClientSession(1, &session);
    updateClientSessionMonitors(1);
    ClientSessionRect r;
    ASSERT_TRUE(getClientSessionDisplayBounds(1, r));
    EXPECT_EQ(r.left, -1920);
    EXPECT_EQ(r.right, 1440);
    EXPECT_EQ(r.bottom, 1200);
    EXPECT_EQ(session.usableBounds.top, 0);
    EXPECT_EQ(session.displayCount, 2);
    removeClientSession(1);
    destroyClientSessionMap();
}

TEST(ClientSessionMap, DestructorRemovesEveryNumberOfTheSession) {
    createClientSessionMap();
    Session_c other;
    {
        Session_c session;
        addClientSession(1, &session);
        addClientSession(2, &session);
        addClientSession(3, &other);
    }
    // The inner block has ended without a remove call. If the destructor missed one of its two
    // numbers, the map would still hand out a pointer to a dead object.
    EXPECT_EQ(findClientSession(1), nullptr);
    EXPECT_EQ(findClientSession(2), nullptr);
    EXPECT_EQ(findClientSession(3), &other);
    removeClientSession(3);
    destroyClientSessionMap();
}

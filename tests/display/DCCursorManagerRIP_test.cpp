/*
 * Drives DCCursorManagerRIP with fake cursors and checks its show/hide counter, its choice of
 * current cursor and its clean-up. Each test hands the manager a LoggingFactory; the cursors it
 * makes write their activations and destructions to the test's Log, so assertions read either that
 * log or the manager's getters. The Log is held by raw pointer and must outlive the manager, which
 * is why it is declared first.
 */
#include "DCCursorManagerRIP.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CapturingLogSink.h"
#include "ProcessMonitorScope.h"

namespace {

// Every cursor writes what happens to it into one shared log.
struct Log {
    std::vector<std::string> lines;
    // Raised by the cursor's constructor and lowered by its destructor, so 0 means that every
    // cursor object made so far has been freed.
    int live = 0;
};

class LoggingCursor : public DCCursor {
public:
    LoggingCursor(int32_t session, Log* log, bool failCreate)
        : DCCursor(session), log_(log), fail_(failCreate) {
        ++log_->live;
    }
    ~LoggingCursor() override { --log_->live; }
    // Leaves the live count alone, so a test can tell a destroy() call from the deletion of the
    // object.
    bool destroy() override {
        log_->lines.push_back("destroy " + std::to_string(type_));
        return true;
    }
    // Stores the type before it reports failure, so a cursor that could not be created still logs
    // its own type when destroyed.
    bool create(AbstractgfxSurface*, AbstractgfxSurface*, int16_t, int16_t, int32_t type) override {
        type_ = type;
        return !fail_;
    }
    bool activate() override {
        log_->lines.push_back("activate " + std::to_string(type_));
        return true;
    }
    int32_t type_ = 0;

private:
    Log* log_;
    bool fail_;
};

class LoggingFactory : public DCCursorFactory {
public:
    LoggingFactory(Log* log, bool failCreate = false) : log_(log), fail_(failCreate) {}
    // Returns nothing but LoggingCursor objects, which is what makes the static_casts in the tests
    // valid.
    std::unique_ptr<DCCursor> newCursor(int32_t session) override {
        return std::make_unique<LoggingCursor>(session, log_, fail_);
    }

private:
    Log* log_;
    bool fail_;
};

struct CounterCase {
    const char* name;
    std::vector<std::pair<bool, bool>> calls;  // (show, absolute)
    int32_t counter;
    bool visible;
};

TEST(CursorCounter, FollowsTheShowAndHideRequests) {
    // On an unset counter a relative show gives 0 and a relative hide gives -1; later ones add or
    // subtract one. Hide, hide, show, show thus runs -1, -2, -1, 0. An absolute call ignores the
    // history: show gives 0 even from -2, hide gives -1 even from 1.
    const CounterCase cases[] = {
        {"first relative hide after reset", {{false, false}}, -1, false},
        {"first relative show after reset", {{true, false}}, 0, true},
        {"hide hide show stays hidden", {{false, false}, {false, false}, {true, false}}, -1, false},
        {"a second show makes it visible",
         {{false, false}, {false, false}, {true, false}, {true, false}},
         0,
         true},
        {"absolute show after hides", {{false, false}, {false, false}, {true, true}}, 0, true},
        {"absolute hide after shows", {{true, false}, {true, false}, {false, true}}, -1, false},
        {"shows count upwards", {{true, false}, {true, false}, {false, false}}, 0, true},
    };
    for (const CounterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        // A new manager for each case, so that every sequence starts with the counter unset.
        DCCursorManagerRIP manager(3, std::make_unique<LoggingFactory>(&log));
        for (auto call : c.calls) manager.tryShowCursor(call.first, call.second);
        EXPECT_EQ(manager.getDisplayCounter(), c.counter);
        EXPECT_EQ(manager.getDisplayCounter() >= 0, c.visible);
    }
}

TEST(CursorCounter, HidingShowsTheBlankCursorAndShowingTheCurrentOne) {
    Log log;
    DCCursorManagerRIP manager(3, std::make_unique<LoggingFactory>(&log));
    ASSERT_TRUE(manager.tryCreateCursor(5, nullptr, nullptr, 0, 0, 2));
    ASSERT_TRUE(manager.trySetCursor(5));
    // The counter goes to -1 and then to -2, but only the first hide activates the blank cursor
    // (type 15).
    manager.tryShowCursor(false, false);
    manager.tryShowCursor(false, false);
    // Selected while hidden: becomes current without showing.
    ASSERT_TRUE(manager.tryCreateCursor(6, nullptr, nullptr, 0, 0, 3));
    ASSERT_TRUE(manager.trySetCursor(6));
    // From -2 the first show reaches only -1 and activates nothing; the second reaches 0 and
    // activates cursor 6, whose type is 3.
    manager.tryShowCursor(true, false);
    manager.tryShowCursor(true, false);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"activate 2", "activate 15", "activate 3"}));
    EXPECT_TRUE(manager.tryReset());
    EXPECT_FALSE(manager.isCounterSet());
}

TEST(CursorManager, RefusesIdZeroAndFailedCursors) {
    Log log;
    DCCursorManagerRIP manager(3, std::make_unique<LoggingFactory>(&log));
    // Id 0 cannot be created because it already has a meaning: selecting it gives the blank
    // cursor.
    EXPECT_FALSE(manager.tryCreateCursor(0, nullptr, nullptr, 0, 0, 1));
    Log failing;
    DCCursorManagerRIP broken(3, std::make_unique<LoggingFactory>(&failing, true));
    EXPECT_FALSE(broken.tryCreateCursor(4, nullptr, nullptr, 0, 0, 1));
    // The manager is still alive here, so the failed cursor was destroyed and freed inside
    // tryCreateCursor, not at teardown.
    EXPECT_EQ(failing.live, 0);
    EXPECT_EQ(failing.lines, (std::vector<std::string>{"destroy 1"}));
}

TEST(CursorManager, DestroyingTheCurrentCursorFallsBackToTheArrow) {
    Log log;
    {
        DCCursorManagerRIP manager(3, std::make_unique<LoggingFactory>(&log));
        ASSERT_TRUE(manager.tryCreateCursor(7, nullptr, nullptr, 1, 2, 14));
        ASSERT_TRUE(manager.trySetCursor(7));
        EXPECT_TRUE(manager.tryDestroyCursor(7));
        EXPECT_FALSE(manager.tryDestroyCursor(7));
        ASSERT_NE(manager.getCurrentCursor(), nullptr);
        EXPECT_EQ(static_cast<LoggingCursor*>(manager.getCurrentCursor())->type_, 1);
        // Replacing a selected cursor's id leaves no dangling current cursor.
        ASSERT_TRUE(manager.tryCreateCursor(8, nullptr, nullptr, 0, 0, 4));
        ASSERT_TRUE(manager.trySetCursor(8));
        // The id is reused while its cursor is current. The current cursor becomes the arrow (type
        // 1), not the new type 9, which would have to be selected first.
        ASSERT_TRUE(manager.tryCreateCursor(8, nullptr, nullptr, 0, 0, 9));
        EXPECT_EQ(static_cast<LoggingCursor*>(manager.getCurrentCursor())->type_, 1);
        EXPECT_TRUE(manager.trySetCursor(0));
        EXPECT_EQ(static_cast<LoggingCursor*>(manager.getCurrentCursor())->type_, 15);
        EXPECT_TRUE(manager.destroyAll());
        EXPECT_EQ(manager.getCurrentCursor(), nullptr);
    }
    EXPECT_EQ(log.live, 0);
}

TEST(CursorManager, ReportsAnUnknownCursorAndShowsTheArrow) {
    zvtest::CapturingLogSink::Scope sink;
    zvtest::ProcessMonitorScope monitors;
    Log log;
    DCCursorManagerRIP manager(12, std::make_unique<LoggingFactory>(&log));
    // An unknown id still returns true, because the arrow takes its place; the failure is visible
    // only in the log.
    EXPECT_TRUE(manager.trySetCursor(44));
    EXPECT_EQ(static_cast<LoggingCursor*>(manager.getCurrentCursor())->type_, 1);
    monitors.monitor()->respondToSituation(true);
    const auto lines = sink.sink().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"Failed to lookup cursor 44 in session 12"), std::wstring::npos)
        << lines[0].c_str();
    EXPECT_FALSE(manager.isCursorValid(44));
    EXPECT_TRUE(manager.isCursorValid(0));
}

}  // namespace

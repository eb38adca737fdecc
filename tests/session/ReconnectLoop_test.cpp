#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CS_ComponentServer.h"
#include "ClientLogManager.h"
#include "ConnectionTestScope.h"
#include "ScriptedConnectionUi.h"
#include "SessionInstantiator.h"
#include "TempHome.h"
#include "scThread.h"

using zvtest::ScriptedConnectionUi;

namespace {

// One attempt's outcome: the status word run answers and the last connection
// error it leaves for the calling thread.
struct Outcome {
    uint64_t status;
    int32_t lastError;
};

// Stands in for the instantiator: each run is an "attempt host:port r<reconnecting>"
// event and answers the next outcome (4, ending the loop, once they run out).
class ScriptedInstantiator : public SessionInstantiator {
public:
    // Takes the outcomes by value so they can be moved in; the log and the thread are held by
    // reference and must outlive this object.
    ScriptedInstantiator(std::deque<Outcome> outcomes, ScriptedConnectionUi& ui, scThread& thread)
        : m_outcomes(std::move(outcomes)), m_ui(ui), m_thread(thread) {}

    uint64_t run(const char* host, int32_t port, uint8_t, int, const char* const*,
                 SessionParameters* parameters, uint8_t reconnecting, uint32_t closeTimeoutMs) override {
        // The loop is expected to pass a close timeout with every bit set on each attempt.
        EXPECT_EQ(closeTimeoutMs, 0xFFFFFFFFu);
        // Compares addresses: the loop must hand over the thread's own parameter object, not a
        // copy of it.
        EXPECT_EQ(parameters, &m_thread.parameters());
        m_ui.add("attempt " + std::string(host) + ":" + std::to_string(port) + " r" +
                 std::to_string(reconnecting));
        Outcome next{4, 0};
        if (!m_outcomes.empty()) {
            next = m_outcomes.front();
            m_outcomes.pop_front();
        }
        // Set on each attempt, zero included, so an error code left by an earlier attempt can't
        // choose the box text for this one.
        CS_ComponentServer::getInstance()->setLastError(next.lastError);
        return next.status;
    }

private:
    std::deque<Outcome> m_outcomes;
    ScriptedConnectionUi& m_ui;
    scThread& m_thread;
};

// The session thread with its pauses between attempts written down as "wait".
class LoopThread : public scThread {
public:
    explicit LoopThread(ScriptedConnectionUi& ui) : m_ui(ui) {}

protected:
    void pauseBeforeRetry() override {
        // Logged before the base pause runs, so "wait" stands between the two attempts it
        // separates.
        m_ui.add("wait");
        scThread::pauseBeforeRetry();
    }

private:
    ScriptedConnectionUi& m_ui;
};

// How the user leaves the host dialog. Accept uses the text paired with it; for Cancel and Close
// the text is ignored.
enum class Dialog { Accept, Cancel, Close };

// One row of the table: the command line, what the attempts and the user answer, and the log and
// status word that must come out. The queues are consumed in order, and a row may script fewer
// entries than the loop asks for: attempts then answer 4, and the rows expect an unscripted dialog
// to end like a cancelled one.
struct Case {
    const char* name;
    std::vector<const char*> args;
    std::vector<Outcome> outcomes;
    // Results of the message boxes, in the order they appear. In these rows 6 goes with trying
    // again and 7 with giving up.
    std::vector<int> answers;
    std::vector<std::pair<Dialog, std::string>> dialogs;
    // UI texts to replace before the run, as pairs of text key and new text.
    std::vector<std::pair<std::string, std::string>> texts;
    bool cancelReconnectBox;
    std::vector<std::string> events;
    // Usually the last attempt's status word. For example, giving up in the "Continue trying?" box
    // after a refused attempt leaves 0, but leaves 1 when the reconnect box was cancelled straight
    // after the drop.
    uint64_t status;
};

// gtest prints a failing parameter through this operator, which it finds because it sits in the
// same namespace as Case. Without it the report would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Log entries read "reconnect <text>" for the reconnect box and "box <number> <title>|<message>"
// for message boxes. The error boxes in the table have two blanks before the bar because their
// title is a single blank: with the title format "[%s]" the same box logs "[ ]".
const std::string kDropped = "reconnect The connection to a was dropped. Trying to reconnect...";
const std::string kContinue = "box 36 Connection Dropped|Failed to reconnect to a. Continue trying?";

// Appends the block the given number of times; zero or less gives an empty list. Two entries
// repeated 4 times give eight.
std::vector<std::string> repeat(const std::vector<std::string>& block, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), block.begin(), block.end());
    return all;
}

// Concatenates the parts in order, so that a long expected log can mix literal entries with
// repeated ones.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The table. Ports come from the host entry, then -hp, then 491: "a;;b" with -hp 99 gives a:99 and
// b:99, and the empty entry is skipped. The r flag is 0 on the first attempt for a single host and
// 1 from the start for a host list. Dialog input is trimmed, so " b " becomes b and two blanks
// count as no host. Last errors 23, 25 and 30 have a box text of their own, while 24 falls back to
// the general one.
std::vector<Case> cases() {
    // Status 0 is an attempt that failed to connect. With "a;b:7" and -connectretry 3, three of
    // these use up host a, with a wait between attempts but none before moving on to b:7. The
    // fourth attempt finds the queue empty and ends the loop with 4.
    const Outcome refused{0, 0};
    // Status 1 is a session that was up and then dropped. With no -autoreconnect given, a drop
    // followed by five refusals logs one attempt at once and four more behind a wait, then asks
    // whether to continue. A reconnected session that drops again gets the full count anew: with a
    // limit of 2, the log shows two more attempts after the second drop.
    const Outcome dropped{1, 0};
    // With a host list, a drop first moves to the next host without any box. For "a;b" and
    // -autoreconnect 1 the log is a, b, then the reconnect box, which still names a, then a and b
    // again before the question. With -autoreconnect 0 the user is asked before each retry, and a
    // yes retries only the host that dropped, with r0.
    return {
        {"NoHostOpensTheDialogWithoutABox",
         {},
         {},
         {},
         {{Dialog::Accept, "hostA"}},
         {},
         false,
         {"dialog", "attempt hostA:491 r0"},
         4},
        {"AnEmptyHostFromTheDialogGivesTheMissingHostBoxAndTheDialogAgain",
         {},
         {},
         {},
         {{Dialog::Accept, "  "}, {Dialog::Cancel, ""}},
         {},
         false,
         {"dialog", "box 16  |No host address was given.\n\nPlease contact your system administrator.",
          "dialog", "quit"},
         4},
        {"TheCloseBoxEndsLikeCancel", {}, {}, {}, {{Dialog::Close, ""}}, {}, false, {"dialog", "quit"}, 4},
        {"TheFirstHostIsRetriedThenTheSecondIsTriedAtOnce",
         {"-h", "a;b:7", "-connectretry", "3"},
         {refused, refused, refused},
         {},
         {},
         {},
         false,
         {"attempt a:491 r1", "wait", "attempt a:491 r1", "wait", "attempt a:491 r1", "attempt b:7 r1"},
         4},
        {"EveryHostFailing",
         {"-h", "a;;b", "-hp", "99"},
         {refused, refused},
         {},
         {},
         {},
         false,
         {"attempt a:99 r1", "attempt b:99 r1",
          "box 16  |Failed to connect to any of the hosts given.\n\nPlease contact your system "
          "administrator.",
          "dialog", "quit"},
         4},
        {"LastErrorVersionMismatch",
         {"-h", "a"},
         {{0, 23}},
         {},
         {},
         {},
         false,
         {"attempt a:491 r0",
          "box 16  |The client and the host speak different protocol versions.\n\nPlease contact your system "
          "administrator.",
          "dialog", "quit"},
         4},
        {"LastErrorNotResponding",
         {"-h", "a:5"},
         {{0, 25}},
         {},
         {},
         {},
         false,
         {"attempt a:5 r0",
          "box 16  |The host a is not responding on port 5.\n\nPlease contact your system administrator.",
          "dialog", "quit"},
         4},
        {"LastErrorNoTls",
         {"-h", "a"},
         {{0, 30}},
         {},
         {},
         {},
         false,
         {"attempt a:491 r0",
          "box 16  |The host does not support secure (TLS) connections.\n\nPlease contact your system "
          "administrator.",
          "dialog", "quit"},
         4},
        {"OtherLastError",
         {"-h", "a"},
         {{0, 24}},
         {},
         {{Dialog::Accept, " b "}},
         {},
         false,
         {"attempt a:491 r0",
          "box 16  |Failed to connect to a.\n\nPlease check the host address and try again.", "dialog",
          "attempt b:491 r0"},
         4},
        {"ASingleBlankSilencesTheBox",
         {"-h", "a"},
         {refused},
         {},
         {},
         {{"IDS_CONNECTION_FAILED", " "}},
         false,
         {"attempt a:491 r0", "dialog", "quit"},
         4},
        {"TheTitleFollowsItsFormat",
         {"-h", "a"},
         {refused},
         {},
         {},
         {{"IDS_HOST_MSG2", "[%s]"}, {"IDS_CONNECTION_FAILED", "no %s (%s)"}, {"IDS_SERVER_ADDR", "check"}},
         false,
         {"attempt a:491 r0", "box 16 [ ]|no a (check)", "dialog", "quit"},
         4},
        {"AMessageTheSessionShowedIsNotShownAgain",
         {"-h", "a"},
         {{0x02, 0}},
         {},
         {},
         {},
         false,
         {"attempt a:491 r0", "dialog", "quit"},
         4},
        {"ACloseCodeEndsWithoutABox", {"-h", "a"}, {{0x04, 0}}, {}, {}, {}, false, {"attempt a:491 r0"}, 4},
        {"CloseCode127EndsTheLoop", {"-h", "a"}, {{0x25, 0}}, {}, {}, {}, false, {"attempt a:491 r0"}, 0x25},
        {"QuietTerminationEndsTheLoop", {"-h", "a"}, {{64, 0}}, {}, {}, {}, false, {"attempt a:491 r0"}, 64},
        {"ADropReconnectsFiveTimesThenAsks",
         {"-h", "a"},
         {dropped, refused, refused, refused, refused, refused},
         {7},
         {},
         {},
         false,
         join({{"attempt a:491 r0", kDropped, "attempt a:491 r1"},
               repeat({"wait", "attempt a:491 r1"}, 4),
               {"reconnect closed", kContinue}}),
         0},
        {"YesToContinueTryingShowsTheBoxAgain",
         {"-h", "a", "-autoreconnect", "1"},
         {dropped, refused, {0x04, 0}},
         {6},
         {},
         {},
         false,
         {"attempt a:491 r0", kDropped, "attempt a:491 r1", "reconnect closed", kContinue,
          "reconnect Trying to reconnect to a...", "attempt a:491 r1"},
         4},
        {"AReconnectedSessionThatDropsAgainStartsCountingAgain",
         {"-h", "a", "-autoreconnect", "2"},
         {dropped, refused, dropped, refused, refused},
         {7},
         {},
         {},
         false,
         {"attempt a:491 r0", kDropped, "attempt a:491 r1", "wait", "attempt a:491 r1", kDropped,
          "attempt a:491 r1", "wait", "attempt a:491 r1", "reconnect closed", kContinue},
         0},
        {"CancelInTheReconnectBoxAsksAtOnce",
         {"-h", "a"},
         {dropped},
         {7},
         {},
         {},
         true,
         {"attempt a:491 r0", kDropped, "reconnect closed", kContinue},
         1},
        {"WithAHostListADropMovesAlongTheList",
         {"-h", "a;b", "-autoreconnect", "1"},
         {dropped, refused, refused, refused},
         {7},
         {},
         {},
         false,
         {"attempt a:491 r1", "attempt b:491 r1", kDropped, "attempt a:491 r1", "attempt b:491 r1",
          "reconnect closed", kContinue},
         0},
        {"AskModeYesRetriesTheSameHost",
         {"-h", "a;b", "-autoreconnect", "0"},
         {dropped},
         {6},
         {},
         {},
         false,
         {"attempt a:491 r1", "box 36  |The connection to a was dropped.\n\nDo you want to try to reconnect?",
          "attempt a:491 r0"},
         4},
        {"AskModeNoEnds",
         {"-h", "a", "-autoreconnect", "0"},
         {dropped},
         {7},
         {},
         {},
         false,
         {"attempt a:491 r0", "box 36  |The connection to a was dropped.\n\nDo you want to try to reconnect?",
          "reconnect closed"},
         4},
        {"AskModeAFailedAttemptAsksAgain",
         {"-h", "a", "-autoreconnect", "0"},
         {dropped, refused},
         {6, 1, 7},
         {},
         {},
         false,
         {"attempt a:491 r0", "box 36  |The connection to a was dropped.\n\nDo you want to try to reconnect?",
          "attempt a:491 r0",
          "box 16  |Failed to connect to a.\n\nPlease check the host address and try again.",
          "box 36  |Failed to reconnect to a.\n\nDo you want to keep trying?", "reconnect closed"},
         4},
        // A negative limit compares unsigned: practically endless.
        {"NegativeRetryLimitKeepsTrying",
         {"-h", "a", "-connectretry", "-1"},
         {refused, refused, refused},
         {},
         {},
         {},
         false,
         {"attempt a:491 r0", "wait", "attempt a:491 r0", "wait", "attempt a:491 r0", "wait",
          "attempt a:491 r0"},
         4},
        {"NegativeReconnectLimitKeepsReconnecting",
         {"-h", "a", "-autoreconnect", "-1"},
         {dropped, refused, refused},
         {},
         {},
         {},
         false,
         {"attempt a:491 r0", kDropped, "attempt a:491 r1", "wait", "attempt a:491 r1", "wait",
          "attempt a:491 r1"},
         4},
    };
}

// Owns the thread under test and the global state around it. The component server and the
// instantiator map are shared by the whole process, so what a case starts must be undone before
// the next one.
class ReconnectLoop : public ::testing::TestWithParam<Case> {
protected:
    // The thread is released first, while the component server it was set up with is still
    // running. The server is then shut down until its count is back at the value read on
    // construction, and the log manager goes last. The members are still alive here, since a
    // destructor's body runs before they are destroyed.
    ~ReconnectLoop() override {
        thread = nullptr;
        // setArgs and the client start-up each started the component server once more.
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
    }

    // Builds a main-style argument vector and lets the thread parse it. The count leaves out the
    // closing null: {"-h", "a"} makes four entries and is passed as 3. A failed assertion returns
    // only from this helper, not from the calling test.
    void start(std::vector<const char*> args) {
        // Kept in a member rather than a local, so the pointer array stays valid while the thread
        // runs.
        argv = {"/opt/zentrova/client"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        thread = CS_RCPtr<LoopThread*>(new LoopThread(ui));
        ASSERT_TRUE(thread->setArgs(static_cast<int>(argv.size()) - 1, argv.data()));
    }

    // The loop on the session thread itself, as the program runs it; its status word.
    uint64_t runLoop() {
        // Returns only after the thread has stopped or the wait has run out. A timeout is reported
        // but doesn't abort, so the status comparison still follows.
        thread->start();
        EXPECT_EQ(thread->waitForStop(60000), 0);
        return thread->getStatus();
    }

    // What the loop showed: the thread body's own quit request comes last.
    std::vector<std::string> loopEvents() {
        std::vector<std::string> events = ui.events();
        EXPECT_FALSE(events.empty());
        // pop_back on an empty vector is undefined, so the failed check above must also leave
        // early.
        if (events.empty()) return events;
        EXPECT_EQ(events.back(), "quit");
        // Only one "quit" is removed. A cancelled dialog logs one of its own, so "dialog, quit,
        // quit" becomes the "dialog, quit" that the table lists.
        events.pop_back();
        return events;
    }

    // Replaces the thread's instantiator under the same number, so the loop finds the scripted one
    // when it looks the number up. Must run after start, which creates the thread, and before
    // runLoop.
    void script(std::deque<Outcome> outcomes) {
        void* real = nullptr;
        const auto number = static_cast<unsigned long>(thread->getInstantiatorNumber());
        ASSERT_TRUE(scThread::instantiatorMap()->remove(number, real));
        // The map stores untyped pointers; the cast is needed for the destructor to run.
        delete static_cast<SessionInstantiator*>(real);
        scThread::instantiatorMap()->insert(number,
                                            new ScriptedInstantiator(std::move(outcomes), ui, *thread.get()));
    }

    zvtest::TempHome home;
    zvtest::ConnectionTestScope scope;
    // Read after scope is constructed, so any start-up made by scope belongs to the baseline and
    // isn't undone by the destructor above. Moving this member changes what gets shut down.
    const int32_t startups = CS_ComponentServer::getStartupCount();
    // Declared before the thread, which keeps a reference to it.
    ScriptedConnectionUi ui;
    std::vector<const char*> argv;
    CS_RCPtr<LoopThread*> thread;
};

// Everything the user will do is queued before the run, because the loop runs on its own thread
// until it stops. The status and the log are checked separately, so a mismatch in one still shows
// the other.
TEST_P(ReconnectLoop, AttemptsBoxesAndDialogs) {
    const Case& c = GetParam();
    start(c.args);
    script(std::deque<Outcome>(c.outcomes.begin(), c.outcomes.end()));
    for (int answer : c.answers) ui.answer(answer);
    for (const auto& d : c.dialogs) {
        if (d.first == Dialog::Accept) ui.dialogAccepts(d.second);
        if (d.first == Dialog::Cancel) ui.dialogCancels();
        if (d.first == Dialog::Close) ui.dialogClosed();
    }
    for (const auto& t : c.texts) ui.setText(t.first, t.second);
    if (c.cancelReconnectBox) ui.cancelReconnectBox();

    EXPECT_EQ(runLoop(), c.status);
    EXPECT_EQ(loopEvents(), c.events);
}

// The case's name becomes the test's name, so names must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Sequences, ReconnectLoop, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Reuses the fixture for single tests. They have no parameter, so their bodies must not call
// GetParam.
class ReconnectLoopEnd : public ReconnectLoop {};

// Refusing to reconnect in ask mode gives 4, although the last attempt answered 1: here the
// refusal itself sets the status word.
TEST_F(ReconnectLoopEnd, TerminatingLinesGoToStandardOutput) {
    start({"-h", "a", "-autoreconnect", "0"});
    script({{1, 0}});
    ui.answer(7);
    // Starts after the set-up, so that only what the loop prints is compared. The capture covers
    // the whole process and so includes the session thread.
    testing::internal::CaptureStdout();
    EXPECT_EQ(runLoop(), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Terminating session because the user chose not to reconnect.\n");
}

// Empties the thread's slot in the map without refilling it. The loop must then end with 4 and one
// line of output, having made no attempt.
TEST_F(ReconnectLoopEnd, AMissingInstantiatorEndsTheLoop) {
    start({"-h", "a"});
    void* real = nullptr;
    ASSERT_TRUE(scThread::instantiatorMap()->remove(
        static_cast<unsigned long>(thread->getInstantiatorNumber()), real));
    delete static_cast<SessionInstantiator*>(real);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runLoop(), 4u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Terminating session because the session instantiator is not in the map.\n");
    // The thread body still asks to quit; loopEvents has already removed that entry, so nothing
    // may remain.
    EXPECT_TRUE(loopEvents().empty());
}

TEST_F(ReconnectLoopEnd, AskModeYesForgetsTheAuthority) {
    start({"-nc", "-authority", "dom", "-h", "a", "-autoreconnect", "0"});
    // Checked before the run, so that the empty value afterwards can only come from the loop.
    EXPECT_EQ(thread->parameters().authority, L"dom");
    script({{1, 0}});
    ui.answer(6);
    // The yes leads to a second attempt, which finds no outcome left and ends the loop with 4.
    EXPECT_EQ(runLoop(), 4u);
    EXPECT_EQ(thread->parameters().authority, L"");
}

}  // namespace

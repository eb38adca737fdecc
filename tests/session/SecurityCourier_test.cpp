/*
 * Tests the courier that carries certificate questions and messages from a session thread to the
 * main thread. A worker calls warn or error, which returns once the main loop on the test's thread
 * has dealt with the request; the worker then posts a quit so that the loop ends. ScriptedAlert
 * plays the user at the alert, and CountingViewerWindow counts what happens to the certificate
 * viewer's windows. The fixture registers the event numbers before any worker posts and prints one
 * certificate into a temporary file that its tests use as the courier's stream.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CertFixtures.h"
#include "CertificateDlgMacSDL.h"
#include "CertificateViewerWindow.h"
#include "CustomEventTypes.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "ScriptedUI.h"
#include "SecurityDlgMacSDL.h"
#include "UiBackEnd.h"
#include "zvCD_SecurityMsgCourierMacSDL.h"

namespace {

// Counts what happens to the viewer windows the model asks for.
struct ViewerWindows {
    // Made and destroyed must match once an alert is over; raised counts only requests to view a
    // certificate whose viewer is already open.
    int made = 0;
    int shown = 0;
    int raised = 0;
    int destroyed = 0;
};

// Stands in for the viewer's window and draws nothing. It holds the fixture's counters by
// reference, because they are read after the window itself is gone.
class CountingViewerWindow : public CertificateViewerWindow {
public:
    explicit CountingViewerWindow(ViewerWindows& counts) : m_counts(counts) { ++m_counts.made; }
    ~CountingViewerWindow() override { ++m_counts.destroyed; }
    void show() override { ++m_counts.shown; }
    void raise() override { ++m_counts.raised; }

private:
    ViewerWindows& m_counts;
};

// The main thread's side of the alert: records what the alert shows, then
// acts on it as the user would, one step after another.
struct ScriptedAlert : SecurityAlertHandler {
    std::vector<std::string> steps;
    int built = 0;
    bool windowClosed = false;
    // Starts false and is set only by the window closer, to tell whether a viewer was still open
    // at that moment.
    bool viewerOpenAtAnswer = false;
    SecurityDlgMacSDL::Line lines[3] = {};
    std::vector<std::string> viewerRowNames;

    // Runs on the thread of the main loop while the worker waits in warn. Words with a branch of
    // their own stand for window events; any other step is passed on as a button name.
    void buildSecurityAlert(SecurityDlgMacSDL* alert) override {
        ++built;
        // The alert must already be the current one when the handler is called, because the steps
        // reach it through getCurrent.
        EXPECT_EQ(SecurityDlgMacSDL::getCurrent(), alert);
        lines[0] = alert->issuerLine();
        lines[1] = alert->datesLine();
        lines[2] = alert->nameLine();
        // Called when the alert's window is to close. The viewer must be gone by then, which is
        // why its state is noted here and not after the steps.
        alert->setWindowCloser([this, alert] {
            windowClosed = true;
            viewerOpenAtAnswer = alert->viewer() != nullptr;
        });
        for (const std::string& step : steps) {
            // Once answered, the alert may be gone: reach it as the window does.
            SecurityDlgMacSDL* current = SecurityDlgMacSDL::getCurrent();
            if (current == nullptr) break;
            if (step == "close") {
                current->windowWillClose();
            } else if (step == "cannot") {
                current->cannotShow("scripted: no window");
            } else if (step == "viewer OK") {
                ASSERT_NE(CertificateDlgMacSDL::getCurrent(), nullptr);
                CertificateDlgMacSDL::getCurrent()->buttonClicked("OK");
            } else if (step == "viewer close box") {
                ASSERT_NE(CertificateDlgMacSDL::getCurrent(), nullptr);
                CertificateDlgMacSDL::getCurrent()->windowWillClose();
            } else {
                // Collected just before a button is pressed, while the viewer is still open. With
                // {"VIEW", "YES"} the rows are read at "YES", since that press closes the viewer
                // too.
                if (CertificateDlgMacSDL* viewer = current->viewer()) {
                    for (const CertificateRow& row : viewer->rows()) viewerRowNames.push_back(row.name);
                }
                current->buttonClicked(step);
            }
        }
    }
};

// One sequence of user actions and its result.
struct CourierCase {
    const char* name;
    std::vector<std::string> steps;
    int answer;
    int viewersMade;
    int raised;
    // Whether a viewer was open when a later button was pressed; only then have row names been
    // collected to check.
    bool viewerOpenAtButton;
};

class SecurityCourierTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before any worker posts, so that its requests find the numbers.
        if (!CustomEventTypes::isRegistered()) {
            ASSERT_TRUE(MainLoop::registerEvents(ui_));
        }
        MainLoop::setSecurityAlertHandler(&alert_);
        // The factory counts into viewers_ through this fixture, so it has to be removed before
        // the fixture goes.
        CertificateDlgMacSDL::setWindowFactory([this](CertificateDlgMacSDL&) {
            return std::unique_ptr<CertificateViewerWindow>(new CountingViewerWindow(viewers_));
        });
        stream_ = std::tmpfile();
        ASSERT_NE(stream_, nullptr);
        // Writes the readable text form of the certificate, not its encoded form; that is where
        // the "Not After" row comes from.
        X509_print_fp(stream_, zvtest::CertFixtures::instance().expired().cert.get());
        std::fflush(stream_);
        // The position is at the end after printing; without the rewind a reader would find
        // nothing.
        std::rewind(stream_);
    }
    // Removes both hooks into this fixture first. The stream is checked for null because TearDown
    // also runs after a fatal failure in SetUp, which may come before the file exists.
    void TearDown() override {
        CertificateDlgMacSDL::setWindowFactory(nullptr);
        MainLoop::setSecurityAlertHandler(nullptr);
        if (stream_ != nullptr) std::fclose(stream_);
    }

    // warn on a worker thread while this thread runs the main loop.
    bool warnWithLoop(zvCD_SecurityMsgCourierMacSDL& courier) {
        // Written by the worker and read only after the join, so it needs no lock.
        bool shown = false;
        std::thread session([&] {
            shown = courier.warn();
            // Posted after warn has returned; it is what ends the loop below.
            postQuitRequest();
        });
        ui_.runLoopUntilQuit();
        session.join();
        return shown;
    }

    ScriptedUI ui_;
    ScriptedAlert alert_;
    ViewerWindows viewers_;
    FILE* stream_ = nullptr;
};

// The answer must follow the first decision taken: {"YES", "close"} stays at proceed, because the
// alert is gone when the second step looks for it. An unknown button decides nothing, so {"MAYBE",
// "NO"} refuses through its second step.
TEST_F(SecurityCourierTest, AnswersByWhatTheUserDid) {
    const CourierCase cases[] = {
        {"proceed", {"YES"}, zvCS_SecurityMsgCourier::kProceed, 0, 0, false},
        {"refuse", {"NO"}, zvCS_SecurityMsgCourier::kRefuse, 0, 0, false},
        {"close box", {"close"}, zvCS_SecurityMsgCourier::kRefuse, 0, 0, false},
        {"unknown button, then refuse", {"MAYBE", "NO"}, zvCS_SecurityMsgCourier::kRefuse, 0, 0, false},
        {"proceed with the viewer open closes it",
         {"VIEW", "YES"},
         zvCS_SecurityMsgCourier::kProceed,
         1,
         0,
         true},
        {"a second view raises the one viewer",
         {"VIEW", "VIEW", "NO"},
         zvCS_SecurityMsgCourier::kRefuse,
         1,
         1,
         true},
        {"viewer closed by OK, opened again",
         {"VIEW", "viewer OK", "VIEW", "YES"},
         zvCS_SecurityMsgCourier::kProceed,
         2,
         0,
         true},
        {"viewer closed by its close box",
         {"VIEW", "viewer close box", "YES"},
         zvCS_SecurityMsgCourier::kProceed,
         1,
         0,
         false},
        {"a close box after a button changes nothing",
         {"YES", "close"},
         zvCS_SecurityMsgCourier::kProceed,
         0,
         0,
         false},
        {"an alert that cannot be shown refuses", {"cannot"}, zvCS_SecurityMsgCourier::kRefuse, 0, 0, false},
    };
    for (const CourierCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh value keeps the object's address, which is the one registered as the
        // handler. The viewer counters below are reset in the same way for the factory.
        alert_ = ScriptedAlert();
        alert_.steps = c.steps;
        viewers_ = ViewerWindows();
        zvCD_SecurityMsgCourierMacSDL courier;
        courier.setStream(stream_, true);
        courier.setAnswer(zvCS_SecurityMsgCourier::kProceed);  // an old answer never counts
        EXPECT_TRUE(warnWithLoop(courier));
        EXPECT_EQ(courier.answer(), c.answer);
        EXPECT_EQ(alert_.built, 1);
        EXPECT_EQ(viewers_.made, c.viewersMade);
        // Each window made is shown once. Viewing again while it is open raises it instead:
        // {"VIEW", "VIEW", "NO"} gives 1 made, 1 shown and 1 raised, while closing it in between
        // gives 2 made and 0 raised.
        EXPECT_EQ(viewers_.shown, c.viewersMade);
        EXPECT_EQ(viewers_.raised, c.raised);
        EXPECT_EQ(viewers_.destroyed, c.viewersMade);  // every viewer went with the alert
        EXPECT_EQ(alert_.viewerOpenAtAnswer, false) << "the viewer closes before the window";
        EXPECT_EQ(SecurityDlgMacSDL::getCurrent(), nullptr);
        EXPECT_EQ(CertificateDlgMacSDL::getCurrent(), nullptr);
        // An alert that can't be shown is left out here, since it had no window to close.
        if (c.steps != std::vector<std::string>{"cannot"}) {
            EXPECT_TRUE(alert_.windowClosed);
        }
        if (c.viewerOpenAtButton) {
            // The viewer showed the certificate the transport printed.
            EXPECT_NE(std::find(alert_.viewerRowNames.begin(), alert_.viewerRowNames.end(), "Not After"),
                      alert_.viewerRowNames.end());
        }
    }
}

// The dates and name lines follow their own flags. The issuer line is valid only if the issuer
// passed and at least one of the other two failed: true, true, false shows it valid, and true,
// true, true shows it invalid.
TEST_F(SecurityCourierTest, LinesByCheckResults) {
    const struct {
        const char* name;
        bool issuer, dates, host;
        SecurityDlgMacSDL::Line lines[3];
    } cases[] = {
        {"issuer valid, dates and name not",
         true,
         false,
         false,
         {{"SSL_ValidCompany", true}, {"SSL_InvalidDate", false}, {"SSL_InvalidName", false}}},
        {"all three valid shows the issuer invalid",
         true,
         true,
         true,
         {{"SSL_InvalidCompany", false}, {"SSL_ValidDate", true}, {"SSL_ValidName", true}}},
        {"none valid",
         false,
         false,
         false,
         {{"SSL_InvalidCompany", false}, {"SSL_InvalidDate", false}, {"SSL_InvalidName", false}}},
        {"only the name invalid",
         true,
         true,
         false,
         {{"SSL_ValidCompany", true}, {"SSL_ValidDate", true}, {"SSL_InvalidName", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alert_ = ScriptedAlert();
        // The answer doesn't matter here; it only lets warn return.
        alert_.steps = {"NO"};
        zvCD_SecurityMsgCourierMacSDL courier;
        courier.setStream(stream_, true);
        courier.setIssuerValid(c.issuer);
        courier.setDateValid(c.dates);
        courier.setNameValid(c.host);
        EXPECT_TRUE(warnWithLoop(courier));
        for (int i = 0; i < 3; ++i) {
            // The keys are C strings, so their characters are compared and not their addresses.
            EXPECT_STREQ(alert_.lines[i].key, c.lines[i].key) << i;
            EXPECT_EQ(alert_.lines[i].valid, c.lines[i].valid) << i;
        }
    }
}

// Without a certificate stream warn must return false at once, which is why it can be called here
// with no worker and no loop. The old answer must be gone too: it goes in as kProceed and comes
// out as kNoAnswer.
TEST_F(SecurityCourierTest, WithoutACertificateStreamNothingShows) {
    const struct {
        const char* name;
        int kind;
    } cases[] = {{"a text", zvCS_SecurityMsgCourier::kText},
                 {"bytes", zvCS_SecurityMsgCourier::kBytes},
                 {"nothing", zvCS_SecurityMsgCourier::kNone},
                 {"kind 3 without a stream", zvCS_SecurityMsgCourier::kStream}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zvCD_SecurityMsgCourierMacSDL courier;
        courier.setText(L"not a certificate", true);
        // Set after the text, so that the row's kind is the one in force when warn looks at it.
        courier.setKind(c.kind);
        courier.setAnswer(zvCS_SecurityMsgCourier::kProceed);
        EXPECT_FALSE(courier.warn());
        EXPECT_EQ(courier.answer(), zvCS_SecurityMsgCourier::kNoAnswer);
    }
    // Gives a request that was posted by mistake the chance to run, so that the zero below proves
    // that none was.
    EXPECT_TRUE(ui_.drain());
    EXPECT_EQ(alert_.built, 0);
}

// With no back end installed, warn still returns true but the answer is a refusal, so a missing
// window can't pass for consent. This differs from the missing stream above, which gives false and
// no answer.
TEST_F(SecurityCourierTest, WithoutAMainLoopTheAlertRefusesAtOnce) {
    UiBackEnd* previous = UiBackEnd::install(nullptr);
    zvCD_SecurityMsgCourierMacSDL courier;
    courier.setStream(stream_, true);
    courier.setAnswer(zvCS_SecurityMsgCourier::kProceed);
    // No loop runs: the answer must come without one.
    EXPECT_TRUE(courier.warn());
    EXPECT_EQ(courier.answer(), zvCS_SecurityMsgCourier::kRefuse);
    EXPECT_EQ(SecurityDlgMacSDL::getCurrent(), nullptr);
    // The previous back end must go back in, as the installed one is shared beyond this test.
    UiBackEnd::install(previous);
    EXPECT_EQ(alert_.built, 0);
}

// The text before the argument is 30 bytes long. A name of 600 letters is therefore cut after 469
// of them, at 499 bytes, and the closing full stop is lost. Conversions such as %n arrive as an
// argument and must come out unchanged; a null text reads like an empty one.
TEST_F(SecurityCourierTest, ErrorShowsTheFormattedMessage) {
    const std::string longName(600, 'h');
    // Must outlive the table, which keeps only a pointer to its characters.
    const std::wstring longWide(longName.begin(), longName.end());
    const struct {
        const char* name;
        const wchar_t* text;
        std::string message;
    } cases[] = {
        {"host name", L"host.example", "You are connected securely to host.example."},
        {"empty message", L"", "You are connected securely to ."},
        {"no message", nullptr, "You are connected securely to ."},
        {"conversions in the message stay text", L"%s%d%n", "You are connected securely to %s%d%n."},
        {"wide characters", L"h\u00f6st", "You are connected securely to h\xc3\xb6st."},
        {"a long message is cut to the buffer", longWide.c_str(),
         ("You are connected securely to " + longName).substr(0, 499)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes pile up in ui_ from row to row, so each row checks for one more than before.
        const size_t before = ui_.boxes().size();
        zvCD_SecurityMsgCourierMacSDL courier;
        bool result = false;
        std::thread session([&] {
            result = courier.error(c.text);
            postQuitRequest();
        });
        ui_.runLoopUntilQuit();
        session.join();
        EXPECT_TRUE(result);
        const std::vector<ScriptedUI::ShownBox> boxes = ui_.boxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back().box.title, "Secure Connection");
        EXPECT_EQ(boxes.back().box.message, c.message);
        // error was called on the worker, yet the box must be shown by the thread running the
        // loop.
        EXPECT_TRUE(boxes.back().onMainThread);
    }
}

// Needs no fixture, because formatting involves no loop and no window. Of the 300 characters, 234
// fit: 30 + 2 * 234 = 498. Byte 499 would be the first half of the next one and must be dropped.
TEST(SecurityCourierCut, NeverInsideACharacter) {
    // 30 bytes of text before the argument, then two-byte characters: the cut
    // lands on a character's start.
    std::wstring text(300, L'\u00e9');
    const std::string message = zvCD_SecurityMsgCourierMacSDL::formatMessage(text.c_str());
    EXPECT_LE(message.size(), 499u);
    EXPECT_GE(message.size(), 498u);
    // 0xC3 is the first byte of the two that encode this character, so a message ending in it
    // would have been cut in the middle.
    EXPECT_NE(static_cast<unsigned char>(message.back()), 0xC3);
}

}  // namespace

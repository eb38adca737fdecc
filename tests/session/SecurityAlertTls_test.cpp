/*
 * Connects a TLS client to a test host on localhost whose certificate is good, expired or issued
 * to another name, and checks that the user's answer to the security alert decides whether the
 * connection stands. The test thread calls connect, while a second thread runs the main loop,
 * where UserAtTheAlert records the alert and presses the scripted buttons. Its records are read
 * only after that thread has been joined. The result is then judged from the exception, the log,
 * the alert's lines and the message boxes.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CertFixtures.h"
#include "CertificateDlgMacSDL.h"
#include "ConnectionTestScope.h"
#include "CustomEventTypes.h"
#include "LoopbackFixtures.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "SSLLib.h"
#include "ScriptedUI.h"
#include "SecurityDlgMacSDL.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "zvCD_SecurityMsgCourierMacSDL.h"

using namespace zvtest;

namespace {

// Upper limit for each wait on the host's side; used only when the client got connected.
constexpr uint32_t kWaitMs = 10000;

// The user at the main thread: looks at the alert and the viewer, then presses
// the scripted buttons.
struct UserAtTheAlert : SecurityAlertHandler {
    std::vector<std::string> steps;
    // Number of alerts built, so that a case can also demand that none appeared.
    int built = 0;
    SecurityDlgMacSDL::Line lines[3] = {};
    // Copied from the viewer while it is open, and left empty if it never was.
    std::string issuedTo;
    std::string validTo;

    // Runs on the main loop's thread. The three lines are copied before the first step, because an
    // answer may destroy the alert.
    void buildSecurityAlert(SecurityDlgMacSDL* alert) override {
        ++built;
        lines[0] = alert->issuerLine();
        lines[1] = alert->datesLine();
        lines[2] = alert->nameLine();
        for (const std::string& step : steps) {
            // Once answered, the alert may be gone: reach it as the window does.
            SecurityDlgMacSDL* current = SecurityDlgMacSDL::getCurrent();
            if (current == nullptr) break;
            // Looks for the viewer before pressing, so the texts are read one step after "VIEW".
            // With {"VIEW", "YES"} the first step finds no viewer and opens it, and the second
            // reads the lines and then proceeds. A "VIEW" at the end of the list would open the
            // viewer without anything being read.
            if (current->viewer() != nullptr) {
                issuedTo = current->viewer()->summaryLine(CertificateDlgMacSDL::kIssuedTo);
                validTo = current->viewer()->summaryLine(CertificateDlgMacSDL::kValidTo);
            }
            // The close box isn't a button and has its own entry point.
            if (step == "close")
                current->windowWillClose();
            else
                current->buttonClicked(step);
        }
    }
};

enum class Certificate { Host, Expired, OtherName };

// Host leaves the switch and shares the return below it, so each path yields a fixture. The
// reference points into the shared CertFixtures instance and needs no copy.
const CertFixture& fixtureOf(Certificate c) {
    CertFixtures& certs = CertFixtures::instance();
    switch (c) {
        case Certificate::Expired:
            return certs.expired();
        case Certificate::OtherName:
            return certs.otherName();
        case Certificate::Host:
            break;
    }
    return certs.host();
}

// One connection: what the host presents, what the user presses and what must follow.
struct TlsCase {
    const char* name;
    Certificate certificate;
    uint32_t hostWord;
    std::vector<std::string> steps;
    int failure;  // the refusal's situation; -1: connected
    int alerts;
    // This flag and the next are compared only when the row expects an alert; in the other rows
    // their values have no effect.
    bool datesValid;
    bool nameValid;
    // Null skips the comparison and doesn't mean that the viewer stayed closed: "ExpiredRefused"
    // opens it and still has null here.
    const char* issuedTo;  // the viewer's first summary line, when it was opened
    // Null is a demand here, unlike above: no message box may have been shown.
    const char* box;       // the message box's text, when one is expected
};

class SecurityAlertTlsTest : public ::testing::TestWithParam<TlsCase> {
protected:
    // Done once for the suite. SIGPIPE is ignored because writing to a connection the peer has
    // closed would otherwise kill the test process. Trusting the test CA keeps the issuer line
    // valid, so the dates or the name are what raises the alert.
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        CertFixtures::instance().trustTestCA();
    }
    void SetUp() override { MainLoop::setSecurityAlertHandler(&user_); }
    // Unhooks the handler before user_ is destroyed, then closes the connections and waits for
    // their reader threads while the host and the scope still exist.
    void TearDown() override {
        MainLoop::setSecurityAlertHandler(nullptr);
        for (const auto& connection : connections_) {
            CS_Connection::destroy(connection, true);
            eventually([&] { return !connection->hasRunningReader(); });
        }
    }

    ScriptedUI ui_;
    UserAtTheAlert user_;
    ConnectionTestScope scope_;
    TestHost host_;
    // Connections that TearDown must close: the client's, and the host's end as well once a
    // session was made.
    std::vector<CS_RCPtr<CS_Connection*>> connections_;
};

// The whole exchange for one row. Both certificate files are set before the client connects, since
// the host presents them during the handshake.
TEST_P(SecurityAlertTlsTest, TheUsersAnswerDecides) {
    const TlsCase& c = GetParam();
    const CertFixture& fixture = fixtureOf(c.certificate);
    veltrane::SSLLib::setCertificateFile(UTL_String(fixture.certFile.c_str()));
    veltrane::SSLLib::setPrivateKeyFile(UTL_String(fixture.keyFile.c_str()));
    host_.setHello(HostHello::negotiate(c.hostWord));
    user_.steps = c.steps;

    // Passed to the negotiator by address, so it must live at least until connect returns.
    zvCD_SecurityMsgCourierMacSDL courier;
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    // Stored before connecting, so TearDown closes it even when connect throws or an assertion
    // leaves the test early.
    connections_.push_back(client);
    // The main loop runs on a thread of its own: the connection's failure is
    // recorded for the thread that connects.
    if (!CustomEventTypes::isRegistered()) {
        // Registration lasts for the process, hence the check. It must come before connect, whose
        // alert is posted to the main loop.
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
    }
    std::thread mainThread([&] { ui_.runLoopUntilQuit(); });
    // Stays -1 unless connect throws, matching the rows' marker for a connection that succeeded.
    int failure = -1;
    try {
        client->connect(
            L"localhost", host_.port(),
            CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(0x3A00, &courier)));
    } catch (const veltrane::Exception& e) {
        failure = e.getId();
    }
    // Posted on success and on failure alike; without it the loop would keep running and the join
    // below would never return.
    postQuitRequest();
    mainThread.join();

    ConnectionTestScope::report();
    const std::string log = narrow(scope_.logText());
    // Compares only whether the connection failed. The expected number is looked up in the log
    // instead of being compared with the exception's id.
    EXPECT_EQ(failure == -1, c.failure == -1) << log;
    if (c.failure != -1) {
        // The blank after the number keeps 11143 from matching a longer number that begins with
        // the same digits.
        EXPECT_NE(log.find("Situation " + std::to_string(c.failure) + " "), std::string::npos) << log;
    }
    EXPECT_EQ(user_.built, c.alerts);
    if (c.alerts > 0) {
        // Holds for each row with an alert, because both faulty certificates come from the trusted
        // test CA.
        EXPECT_TRUE(user_.lines[0].valid);
        EXPECT_EQ(user_.lines[1].valid, c.datesValid);
        EXPECT_EQ(user_.lines[2].valid, c.nameValid);
    }
    if (c.issuedTo != nullptr) {
        EXPECT_EQ(user_.issuedTo, c.issuedTo);
        // A search from the end limited to position 0 is a test for a prefix. The date after it
        // belongs to the fixture and isn't compared.
        EXPECT_EQ(user_.validTo.rfind("Valid to:   ", 0), 0u) << user_.validTo;
    }
    const std::vector<ScriptedUI::ShownBox> boxes = ui_.boxes();
    if (c.box != nullptr) {
        // Must be fatal, because the next lines index the first box.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].box.title, "Secure Connection");
        EXPECT_EQ(boxes[0].box.message, c.box);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    if (failure == -1) {
        // The client may be done before the host is, so the host's session is waited for and its
        // connection handed to TearDown.
        std::shared_ptr<HostSession> hostSession = host_.waitForSession(kWaitMs);
        ASSERT_TRUE(hostSession && hostSession->waitReady(kWaitMs));
        connections_.push_back(hostSession->connection());
    }
}

std::string caseName(const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; }

// "NO" and the close box lead to the same refusal, 11143, and "YES" connects in spite of the
// invalid line. The good certificate raises no alert and so needs no steps; of these rows, only
// the one with host word 0x1C80 expects a message box.
INSTANTIATE_TEST_SUITE_P(
    Certificates, SecurityAlertTlsTest,
    ::testing::Values(
        TlsCase{"ExpiredRefused",
                Certificate::Expired,
                0x1880,
                {"VIEW", "NO"},
                11143,
                1,
                false,
                true,
                nullptr,
                nullptr},
        TlsCase{"ExpiredClosed",
                Certificate::Expired,
                0x1880,
                {"close"},
                11143,
                1,
                false,
                true,
                nullptr,
                nullptr},
        TlsCase{
            "ExpiredProceeds", Certificate::Expired, 0x1880, {"YES"}, -1, 1, false, true, nullptr, nullptr},
        TlsCase{"OtherNameRefused",
                Certificate::OtherName,
                0x1880,
                {"NO"},
                11143,
                1,
                true,
                false,
                nullptr,
                nullptr},
        TlsCase{"OtherNameViewedAndProceeds",
                Certificate::OtherName,
                0x1880,
                {"VIEW", "YES"},
                -1,
                1,
                true,
                false,
                "Issued to:   other.zentrova.test",
                nullptr},
        TlsCase{"HostAsksNothing", Certificate::Host, 0x1880, {}, -1, 0, true, true, nullptr, nullptr},
        TlsCase{"HostAsksForItsMessage",
                Certificate::Host,
                0x1C80,
                {},
                -1,
                0,
                true,
                true,
                nullptr,
                "You are connected securely to localhost."}),
    caseName);

}  // namespace

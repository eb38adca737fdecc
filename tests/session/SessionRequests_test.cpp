/*
 * Sends a session component single requests as the host would and checks the reply together with
 * what the request left behind in the session, its parameters, the session map, files and logs.
 * The usual course is to build a SessionTestTree for a peer revision, call init(), discard what
 * init() wrote toward the host, and then call send() with a request id and argument bytes. send()
 * gives the reply as hex text, and an empty text means that no reply came. The session map, time
 * scale, HOME and log manager are shared by the whole process, so each test that changes one has
 * to put it back.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientLogManager.h"
#include "ClientSessionMap.h"
#include "CustomEventTypes.h"
#include "LoopbackFixtures.h"
#include "MainLoop.h"
#include "MainThreadRequests.h"
#include "PrintTestTree.h"
#include "RSAKeyGen.h"
#include "RSASecretKey.h"
#include "ScriptedUI.h"
#include "SessionTestTree.h"
#include "TempHome.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

// Shortens scaled waits to a hundredth while the object lives. The destructor also runs when an
// ASSERT leaves the test early. It sets 1.0 and not the earlier value, so two of these must not be
// nested.
struct QuickTime {
    QuickTime() { veltrane::TimeScale::set(0.01); }
    ~QuickTime() { veltrane::TimeScale::set(1.0); }
};

// The bytes are big-endian without leading zeros, as long as the number needs: 64 for a 512-bit
// modulus. The vector must have its full size before BN_bn2bin writes into it.
std::vector<uint8_t> bytesOfKey(const BIGNUM* n) {
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// The modulus goes in before the exponent, and each size before its bytes. The same object is
// returned so that a caller can append the remaining arguments.
PrintArgs& keyArgs(PrintArgs& a, const std::vector<uint8_t>& n, const std::vector<uint8_t>& e) {
    a.i(static_cast<int32_t>(n.size())).raw(std::string(n.begin(), n.end()));
    a.i(static_cast<int32_t>(e.size())).raw(std::string(e.begin(), e.end()));
    return a;
}

}  // namespace

// The session number 5 comes last in each row, and newer revisions put further values in front. In
// the revision 11 row, 1 and 2 form the server id 0x100000002, 3 is the flags and 9 the reconnect
// id. A reply of 01 is expected from the revision 8 row on.
TEST(SessionRequests, SessionStartByRevision) {
    struct Case {
        int revision;
        std::vector<uint8_t> args;
        std::string reply;
        uint64_t serverId;
        uint32_t flags;
        int32_t reconnectId;
    } cases[] = {
        {0, PrintArgs().i(5).bytes(), "", 77, 0, 3},
        {1, PrintArgs().i(9).i(5).bytes(), "", 77, 0, 9},
        {4, PrintArgs().i(0).i(1000).i(9).i(5).bytes(), "", 77, 0, 9},
        {8, PrintArgs().i(3).i(0).i(1000).i(9).i(5).bytes(), "01", 77, 3, 9},
        {11, PrintArgs().i(1).i(2).i(3).i(0).i(1000).i(9).i(5).bytes(), "01", 0x100000002ull, 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        // A new map for each case, so that finding number 5 cannot succeed through an earlier
        // case's session.
        createClientSessionMap();
        SessionTestTree t(c.revision);
        // These starting values differ from what the requests carry, which shows the fields a
        // revision leaves alone: the server id stays 77 in the rows before 11 and the reconnect id
        // stays 3 at revision 0. The flags do not stay: in the rows before 8 the 1 becomes 0.
        t.parameters.serverId = 77;
        t.parameters.reconnectId = 3;
        t.parameters.sessionFlags = 1;
        ASSERT_TRUE(t.session->init(&t.parameters, L"host", 0, 0));
        // Discards what init() sent, so that send() returns nothing but the reply to its own
        // request.
        t.tree.pair().toHost().take();
        EXPECT_EQ(t.send(5, c.args), c.reply);
        EXPECT_EQ(t.parameters.sessionNumber, 5);
        EXPECT_EQ(t.parameters.serverId, c.serverId);
        EXPECT_EQ(t.parameters.sessionFlags, c.flags);
        EXPECT_EQ(t.parameters.reconnectId, c.reconnectId);
        EXPECT_EQ(findClientSession(5), t.session.get());
        EXPECT_EQ(t.keeper->count(), 1u);
        // The map goes before the session does, so here the session's destructor runs without a
        // map; the next test covers the other order.
        destroyClientSessionMap();
    }
}

// A number the connection refuses leaves no processor behind in its listener
// chain; a repeated start keeps the one processor it has.
TEST(SessionRequests, RefusedAndRepeatedSessionStarts) {
    createClientSessionMap();
    {
        SessionTestTree t(8);
        ASSERT_TRUE(t.session->init(&t.parameters, L"host", 0, 0));
        t.tree.pair().toHost().take();
        // Empties the recorded situations, so that the check after the refused start sees only
        // what that start reported.
        t.situations();
        // The last argument is the session number, and 0 is the one refused: no reply, one
        // situation and no processor kept.
        EXPECT_EQ(t.send(5, PrintArgs().i(0).i(0).i(0).i(0).i(0).bytes()), "");
        EXPECT_EQ(t.situations(), std::vector<int>{11019});
        EXPECT_EQ(t.keeper->count(), 0u);
        EXPECT_EQ(t.session->waitForChannelProcessors(10), 0);

        EXPECT_EQ(t.send(5, PrintArgs().i(0).i(0).i(0).i(0).i(6).bytes()), "01");
        EXPECT_EQ(t.send(5, PrintArgs().i(0).i(0).i(0).i(0).i(6).bytes()), "01");
        EXPECT_EQ(t.keeper->count(), 1u);
        // The destructor removes every number that names this session.
        ClientSessionMap::get()->insert(7, t.session.get());
    }
    // Looked up after the block has destroyed the session and before the map goes. Number 6 came
    // from the request and 7 was inserted by hand; an entry left behind would point to a destroyed
    // session.
    EXPECT_EQ(findClientSession(6), nullptr);
    EXPECT_EQ(findClientSession(7), nullptr);
    destroyClientSessionMap();
}

TEST(SessionRequests, CloseCodes) {
    struct Case {
        const char* name;
        int revision;
        std::vector<uint8_t> args;
        bool reconnecting;
        int32_t kept;     // session number and reconnect id before the close
        const char* box;  // expected box text prefix; null for none
        // In these rows bit 0x2 is set exactly where a box is expected, and bit 0x1 is clear only
        // for code 102. Code 127 gives 0x25, which is the 0x05 of the other silent rows plus 0x20.
        uint64_t status;
    } cases[] = {
        {"102 is not a drop", 9, PrintArgs().i(102).bytes(), false, 0, "The host has reached", 0x06},
        {"109 keeps the drop", 9, PrintArgs().i(109).bytes(), false, 0, "The host ended", 0x07},
        {"109 while reconnecting shows nothing", 9, PrintArgs().i(109).bytes(), true, 0, nullptr, 0x05},
        {"127 marks its bit", 9, PrintArgs().i(127).bytes(), false, 0, nullptr, 0x25},
        {"117 has no text", 9, PrintArgs().i(117).bytes(), false, 0, nullptr, 0x05},
        {"108 on a first connection", 9, PrintArgs().i(108).bytes(), false, 0, "Sign-in", 0x07},
        {"108 on a kept session is a silent 101", 9, PrintArgs().i(108).bytes(), false, 4, nullptr, 0x05},
        {"revision 10 names the next target", 10, PrintArgs().i(117).boolean(true).str("next").bytes(), false,
         0, nullptr, 0x05},
        {"revision 12 adds an int", 12, PrintArgs().i(117).boolean(false).i(5).bytes(), false, 0, nullptr,
         0x05},
    };
    QuickTime quick;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUI ui;
        SessionTestTree t(c.revision);
        t.parameters.sessionNumber = c.kept;
        t.parameters.reconnectId = c.kept;
        t.parameters.sessionKey.assign(16, 'k');
        t.parameters.authority = L"auth";
        t.parameters.bridgeTargetName = L"old";
        ASSERT_TRUE(t.session->init(&t.parameters, L"host", 0, c.reconnecting ? 1 : 0));
        t.tree.pair().toHost().take();
        // The main loop's events exist before the worker may post a box.
        if (!CustomEventTypes::isRegistered()) {
            ASSERT_TRUE(MainLoop::registerEvents(ui));
        }
        std::string reply;
        // The request runs on a worker because a close code may put up a box, which the loop on
        // this thread has to serve. The worker posts the quit only once it has the reply, so the
        // loop also ends in rows without a box, and the join makes the reply safe to read.
        std::thread worker([&] {
            reply = t.send(2, c.args);
            postQuitRequest();
        });
        ui.runLoopUntilQuit();
        worker.join();
        EXPECT_EQ(reply, "01");
        EXPECT_EQ(t.session->getStatus(), c.status);
        auto boxes = ui.boxes();
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            // With a start position of 0, rfind can match only at the beginning, so this tests the
            // prefix.
            EXPECT_EQ(boxes[0].box.message.rfind(c.box, 0), 0u) << boxes[0].box.message;
            EXPECT_EQ(boxes[0].box.buttons.size(), 1u);  // an OK box
        }
        // A close on a kept session wipes what would identify it on a reconnect, the bridge target
        // included.
        if (c.kept != 0) {
            EXPECT_EQ(t.parameters.sessionNumber, 0);
            EXPECT_EQ(t.parameters.reconnectId, 0);
            EXPECT_TRUE(t.parameters.authority.empty());
            EXPECT_TRUE(t.parameters.bridgeTargetName.empty());
            EXPECT_EQ(t.parameters.sessionKey, std::string(16, '\0'));
        } else {
            // Only the revision 10 row carries a new target. The revision 12 row sends false in
            // that place and leaves the old one.
            EXPECT_EQ(t.parameters.bridgeTargetName, c.revision == 10 ? L"next" : L"old");
        }
    }
}

// The steps share one session and one home, so their order matters: each read shows what the step
// before it left. In the error replies the last two bytes are the code: 39 7D is 14717 for a blob
// that is not there, and 39 8E is 14734 for missing data.
TEST(SessionRequests, CachedCredentialRequests) {
    TempHome home;
    QuickTime quick;
    SessionTestTree t(8);
    ASSERT_TRUE(t.session->init(&t.parameters, L"hostA", 0, 0));
    t.tree.pair().toHost().take();
    struct Step {
        const char* name;
        CS_RequestId id;
        std::vector<uint8_t> args;
        std::string reply;
    } steps[] = {
        {"count 0 is missing data", 6, PrintArgs().i(0).bytes(), "80 80 39 8E"},
        {"no file yet", 7, {}, "00 80 80 39 7D"},
        {"store three bytes", 6, PrintArgs().i(3).raw("\xAA\xBB\xCC").bytes(), "00"},
        {"read them back", 7, {}, "03 AA BB CC 00"},
        {"delete", 10, {}, "00"},
        {"gone again", 7, {}, "00 80 80 39 7D"},
        // Over 1 MiB is refused unread; the next request is still answered.
        {"oversized count", 6, PrintArgs().i(2 << 20).bytes(), ""},
        {"still served", 10, {}, "00"},
        {"brand token", 29, {}, "00 00"},
        {"dropped request", 19, PrintArgs().str("x").bytes(), ""},
    };
    for (const Step& s : steps) EXPECT_EQ(t.send(s.id, s.args), s.reply) << s.name;
    // Clears what the earlier steps reported, so that 11113 must come from request 40 alone.
    t.situations();
    EXPECT_EQ(t.send(40), "");
    EXPECT_EQ(t.situations(), std::vector<int>{11113});
}

TEST(SessionRequests, CredentialsWithoutHome) {
    QuickTime quick;
    TempHome home;
    SessionTestTree t(8);
    ASSERT_TRUE(t.session->init(&t.parameters, L"hostA", 0, 0));
    t.tree.pair().toHost().take();
    // Removed only after init(), so the failure belongs to the request. Its code is 0x3984, or
    // 14724, and not the 14717 of a missing file. HOME is put back below because the environment
    // belongs to the whole process.
    unsetenv("HOME");
    EXPECT_EQ(t.send(7), "00 80 80 39 84");
    setenv("HOME", home.path().c_str(), 1);
}

TEST(SessionRequests, ClientInformationAndSessionKeys) {
    QuickTime quick;
    TempHome home;
    RSAKeyGen generator;
    std::unique_ptr<RSASecretKey> secret = generator.generateKeys(512);
    const std::vector<uint8_t> n = bytesOfKey(secret->getModulus());
    const std::vector<uint8_t> e = bytesOfKey(secret->getExponent());
    struct Case {
        const char* name;
        int32_t reconnectId;
        bool sameKey;
    } cases[] = {{"new session makes a key each time", 0, false}, {"kept session reuses its key", 4, true}};
    // A reconnect id of 0 means a new session, whose two requests must give different keys. With 4
    // the session counts as kept, and both requests must leave the same key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestTree t(13);
        t.parameters.commandLine = L"-l";
        t.parameters.reconnectId = c.reconnectId;
        t.parameters.sessionKey.assign("0123456789abcdef");
        ASSERT_TRUE(t.session->init(&t.parameters, L"hostA", 0, 0));
        t.tree.pair().toHost().take();
        std::vector<std::string> keys;
        for (int i = 0; i < 2; ++i) {
            PrintArgs a;
            a.i(0).i(6);
            keyArgs(a, n, e).i(0).boolean(false);
            const std::string reply = t.send(8, a.bytes());
            EXPECT_EQ(reply.substr(0, 2), "06");
            keys.push_back(t.parameters.sessionKey);
            EXPECT_EQ(t.parameters.sessionKey.size(), 16u);
            // A big-endian number drops leading zero bytes, so a first byte other than zero keeps
            // the key at 16 significant bytes when it is encrypted as a number.
            EXPECT_NE(t.parameters.sessionKey[0], '\0');
        }
        EXPECT_EQ(keys[0] == keys[1], c.sameKey);
    }
}

// Keys that would leave the session key readable, or cost unbounded work, get no reply.
TEST(SessionRequests, WeakOrOversizedHostKeysAreRefused) {
    QuickTime quick;
    RSAKeyGen generator;
    std::unique_ptr<RSASecretKey> secret = generator.generateKeys(512);
    const std::vector<uint8_t> n = bytesOfKey(secret->getModulus());
    struct Case {
        const char* name;
        std::vector<uint8_t> modulus, exponent;
        bool answered;
    } cases[] = {
        {"usable key", n, {0x11}, true},
        {"exponent 1", n, {0x01}, false},
        {"exponent 2", n, {0x02}, false},
        {"exponent 3 leaves the power below the modulus", n, {0x03}, false},
        {"even modulus", std::vector<uint8_t>(64, 0x10), {0x11}, false},
        {"exponent longer than modulus", n, std::vector<uint8_t>(65, 0x01), false},
        {"modulus beyond 1024 bytes", std::vector<uint8_t>(1025, 0xFF), {0x11}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestTree t(13);
        ASSERT_TRUE(t.session->init(&t.parameters, L"hostA", 0, 0));
        t.tree.pair().toHost().take();
        PrintArgs a;
        a.i(0).i(6);
        keyArgs(a, c.modulus, c.exponent).i(0).boolean(false);
        EXPECT_EQ(!t.send(8, a.bytes()).empty(), c.answered);
    }
}

// In these rows a value other than 0 replaces the mode that goes with the name: ClientSideIME
// gives 1 for value 0 and 3 for value 3. The suffix is matched without regard to case: ":oF"
// empties the text and gives 0 despite the value 3, while ":On" is cut off and the value 2 stays.
// An unknown suffix keeps the text and gives -1, but extra letters without a colon empty it.
TEST(SessionRequests, KeyboardLayoutInfo) {
    struct Case {
        const wchar_t* text;
        int32_t value;
        const wchar_t* after;
        int32_t mode;
    } cases[] = {
        {L"", 0, L"", -1},
        {L"de", 0, L"de", 0},
        {L"EnhancedClientSideIME", 0, L"EnhancedClientSideIME", 2},
        {L"ClientSideIME", 0, L"ClientSideIME", 1},
        {L"ClientSideIME", 3, L"ClientSideIME", 3},
        {L"ClientSideIME:oF", 3, L"", 0},
        {L"ClientSideIME:On", 2, L"ClientSideIME", 2},
        {L"ClientSideIME:ox", 2, L"ClientSideIME:ox", -1},
        {L"ClientSideIMEx", 2, L"", -1},
    };
    for (const Case& c : cases) {
        Session_c session;
        session.layoutText = c.text;
        session.setKeyboardLayoutInfo(c.value);
        EXPECT_EQ(session.layoutText, c.after) << narrow(c.text);
        EXPECT_EQ(session.imeMode, c.mode) << narrow(c.text);
    }
}

TEST(SessionRequests, ClientLogsOfThisHost) {
    QuickTime quick;
    TempHome home;
    ASSERT_TRUE(ClientLogManager::initialize());
    {
        // The inner block destroys the session before the log manager is terminated.
        SessionTestTree t(13);
        ASSERT_TRUE(t.session->init(&t.parameters, L"hostA", 0, 0));
        t.tree.pair().toHost().take();
        // Logging settings: user "u", host "hostA", number 1.
        EXPECT_EQ(t.send(13, PrintArgs().boolean(true).str("u").boolean(true).str("hostA").i(1).bytes()),
                  "01");
        const std::string logs = home.logs();
        const char* files[] = {
            "Talvora_u_hostA_1__2020-01-01_00-00-00.log", "Talvora_u_hostA_1__2020-01-02_00-00-00.log",
            "Talvora_u_hostA_1__2020-01-03_00-00-00.log", "Talvora_u_hostB_1__2020-01-01_00-00-00.log"};
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // disk before the request reads the folder.
        std::ofstream((logs + "/" + files[0]).c_str()) << "one";
        std::ofstream((logs + "/" + files[1]).c_str());  // empty
        std::ofstream((logs + "/" + files[2]).c_str()) << "three";
        std::ofstream((logs + "/" + files[3]).c_str()) << "other host";
        const std::string reply = t.send(12);
        // The count covers the three older logs of hostA, including the empty one, whose name must
        // not appear in the reply. The log of hostB is not counted.
        EXPECT_EQ(reply.substr(0, 2), "03");
        // Name, length and text are searched for as one run of bytes, so the check does not depend
        // on the order in which the logs are sent.
        EXPECT_NE(reply.find(toHex(PrintArgs().str(files[0]).i(3).raw("one").bytes())), std::string::npos);
        EXPECT_NE(reply.find(toHex(PrintArgs().str(files[2]).i(5).raw("three").bytes())), std::string::npos);
        EXPECT_EQ(reply.find(toHex(PrintArgs().str(files[1]).bytes())), std::string::npos);
        // A log that was sent moves to the Old folder; the empty one and the other host's stay
        // where they were.
        EXPECT_TRUE(std::ifstream(logs + "/Old/" + files[0]).good());
        EXPECT_TRUE(std::ifstream(logs + "/" + files[1]).good());  // not sent: stays
        EXPECT_TRUE(std::ifstream(logs + "/" + files[3]).good());
    }
    ClientLogManager::terminate();
}

// A request that cannot be read or answered leaves its own line in the
// component's log: the text it names, or the frame of its handler.
TEST(SessionRequests, FailedRequestsSayWhichRequestFailed) {
    struct Case {
        const char* name;
        // Without a value the tree has no peer version, which is what makes the printer request in
        // the last row fail.
        std::optional<int> revision;
        CS_RequestId id;
        std::vector<uint8_t> args;
        const wchar_t* text;
    } cases[] = {
        {"branded image cut short", 13, 25, PrintArgs().str("a").bytes(),
         L"An error (-1) occurred while processing web app set branded image."},
        {"brand token without its text",
         13,
         30,
         {},
         L"An error (-1) occurred while processing web app set brand token."},
        {"sign-in without its address",
         13,
         31,
         {},
         L"An error occurred while processing Session_c::onStartOpenIDConnectAuthentication."},
        {"progress message without its flag",
         13,
         32,
         {},
         L"An error occurred while processing Session_c::onShowHideStartingSessionProgressMessage."},
        {"logging settings cut short", 13, 13, PrintArgs().boolean(true).bytes(),
         L"Stack Trace: Session_c::onConfigureClientLogging"},
        {"printers without a peer version",
         std::nullopt,
         9,
         {},
         L"Stack Trace: Session_c::onGetClientPrinterData()"},
    };
    QuickTime quick;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionTestTree t(c.revision);
        // A read past the request's end fails once nothing more comes.
        t.tree.pair().client().setReadTimeout(50);
        // Drops the records made while the tree was built, so that a match can come only from the
        // request.
        t.monitor->take();
        EXPECT_EQ(t.send(c.id, c.args), "");
        std::vector<std::wstring> texts;
        // A failed request may log several records, so one that contains the text is enough. They
        // are collected first so that a failure can print them all.
        for (const PrintRecord& r : t.monitor->take()) texts.push_back(r.text);
        bool found = false;
        for (const std::wstring& text : texts) found = found || text.find(c.text) != std::wstring::npos;
        EXPECT_TRUE(found) << ::testing::PrintToString(texts);
    }
}

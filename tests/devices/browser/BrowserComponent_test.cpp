/*
 * Sends calls from a test host to the browser component's client half and checks which plug-in
 * functions ran and what came back. main restarts the process with a private slot folder on the
 * library path, and usePlugin fills that folder before a test makes its first call. The plug-in's
 * activity ends up in record.txt in the same folder, which recorded() reads. Most tests join the
 * two halves with a DevicePair, and the last one goes through a loopback connection. The slot
 * outlives the single test, so a test that skipped usePlugin would see the library and record of
 * the one before.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrowserComponentClientClass.h"
#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "ConnectionTestScope.h"
#include "DeviceLoopback.h"
#include "DevicePair.h"
#include "FrameworkTestScope.h"
#include "LoopbackFixtures.h"
#include "TestBrowserHost.h"
#include "browser/BrowserComponentClientDL.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
// How long the host waits for a reply that must not come.
constexpr uint32_t kNoReplyMs = 300;

// The folder on this process's library path where the tests put the plug-in
// library they want (see main).
std::string slot() { return std::getenv("ZV_ZEPLUGIN_SLOT"); }

// The result is ignored, so clearing a slot that is already empty is no error.
void removeFile(const std::string& path) { std::remove(path.c_str()); }

// Puts one build of the plug-in ("full", "noentry") into the slot, or none,
// and clears the record.
void usePlugin(const char* variant) {
    // Library and record go together, so whatever recorded() returns later was written after this
    // call. With a null variant the slot stays empty and loading has nothing to find there.
    removeFile(slot() + "/libzeplugin.so");
    removeFile(slot() + "/record.txt");
    if (variant == nullptr) return;
    std::ifstream in(std::string(ZV_ZEPLUGIN_DIR) + "/" + variant + "/libzeplugin.so", std::ios::binary);
    // A failed assertion leaves only this function: the calling test runs on, with an empty slot.
    ASSERT_TRUE(in) << variant;
    // The copy is written under another name and renamed within the same folder, so the name the
    // loader looks for never stands for a half-written library.
    const std::string temporary = slot() + "/libzeplugin.so.new";
    {
        // The inner block destroys the stream, which flushes and closes the file before the
        // rename.
        std::ofstream out(temporary, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(std::rename(temporary.c_str(), (slot() + "/libzeplugin.so").c_str()), 0);
}

// Gives the record line by line in the order written. A missing file gives an empty list, the same
// as a plug-in that was never loaded.
std::vector<std::string> recorded() {
    std::vector<std::string> lines;
    std::ifstream in(slot() + "/record.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fixture for one host and client pair. A test calls usePlugin and then start once; a second start
// would delete the host class while the old pair still points to it.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override { BrowserComponentClientDL::install(); }
    void TearDown() override {
        // The order matters: the test's reference to the host goes first, then the pair that made
        // both halves, and the loading variant is uninstalled only when they are gone.
        host = CS_RCPtr<TestBrowserHost*>();
        pair.reset();
        BrowserComponentClientDL::uninstall();
    }

    // The revision becomes the third part of the host's version and decides which fields a call
    // carries; with 0 the b argument is not sent.
    void start(int16_t revision) {
        hostClass.reset(new TestBrowserHostClass(CS_Version(4, 0, revision, 0)));
        pair.reset(new DevicePair(scope, BrowserComponentClient::kClassName, &clientClass,
                                  TestBrowserHost::kClassName, hostClass.get()));
        CS_RCPtr<CS_Component*> clientHalf;
        host = CS_RCPtr<TestBrowserHost*>(dynamic_cast<TestBrowserHost*>(pair->create(clientHalf).get()));
        ASSERT_TRUE(host);
        // The class object made the loading variant.
        ASSERT_NE(dynamic_cast<BrowserComponentClientDL*>(clientHalf.get()), nullptr);
    }

    // Members are destroyed in reverse order, so the pair goes before the two class objects it
    // holds pointers to, and the scope it was built on goes last.
    FrameworkTestScope scope;
    BrowserComponentClientClass clientClass;
    std::unique_ptr<TestBrowserHostClass> hostClass;
    std::unique_ptr<DevicePair> pair;
    CS_RCPtr<TestBrowserHost*> host;
};

// --- calls that reach the plug-in --------------------------------------------------------------------------

struct CallCase {
    const char* name;
    int16_t revision;
    CS_RequestId id;
    std::wstring function;
    int32_t a;
    // Sent as given and not derived from strings, so the two can differ: EmptySecondString sends 3
    // and the plug-in gets a list of 2.
    int32_t count;
    int32_t b;
    std::vector<std::wstring> strings;
    // 100 plus the count in these cases, so 3 gives 103 even when only two strings arrive. The
    // function noText is the exception with 7.
    int32_t result;
    // "echo:" and the function name, then each string that was not empty, with a bar before it: f
    // with a, an empty string and c gives echo:f|a|c.
    std::wstring text;
    std::string call;  // the plug-in's record of its arguments
};

std::ostream& operator<<(std::ostream& out, const CallCase& c) { return out << c.name; }

std::vector<CallCase> callCases() {
    // RequestTwo uses 40000 and 70000, which do not fit in a signed and an unsigned 16-bit number,
    // so a narrowed argument would show in the record. In WideCharacters the record has one
    // question mark for each character beyond ASCII, while the reply text keeps them all.
    return {
        {"EightArgumentsInOrder",
         1,
         1,
         L"getValue",
         5,
         2,
         9,
         {L"one", L"two"},
         102,
         L"echo:getValue|one|two",
         "call b=9 id=1 name=getValue count=2 list=2 a=5 text=null value=0 args=one|two"},
        {"RequestTwo",
         1,
         2,
         L"setValue",
         40000,
         1,
         70000,
         {L"x"},
         101,
         L"echo:setValue|x",
         "call b=70000 id=2 name=setValue count=1 list=1 a=40000 text=null value=0 args=x"},
        // Empty strings are left out; the count stays as the host sent it.
        {"EmptySecondString",
         1,
         1,
         L"f",
         0,
         3,
         1,
         {L"a", L"", L"c"},
         103,
         L"echo:f|a|c",
         "call b=1 id=1 name=f count=3 list=2 a=0 text=null value=0 args=a|c"},
        {"OnlyEmptyStrings",
         1,
         1,
         L"f",
         0,
         2,
         1,
         {L"", L""},
         102,
         L"echo:f",
         "call b=1 id=1 name=f count=2 list=0 a=0 text=null value=0 args="},
        // Revision 0 sends no B.
        {"Revision0",
         0,
         1,
         L"g",
         3,
         1,
         0,
         {L"z"},
         101,
         L"echo:g|z",
         "call b=0 id=1 name=g count=1 list=1 a=3 text=null value=0 args=z"},
        {"NoResultText",
         1,
         1,
         L"noText",
         0,
         0,
         0,
         {},
         7,
         L"",
         "call b=0 id=1 name=noText count=0 list=0 a=0 text=null value=0 args="},
        {"WideCharacters",
         1,
         1,
         L"f",
         0,
         1,
         0,
         {L"Gr\u00fc\u00dfe \u20ac\U0001F600"},
         101,
         L"echo:f|Gr\u00fc\u00dfe \u20ac\U0001F600",
         "call b=0 id=1 name=f count=1 list=1 a=0 text=null value=0 args=Gr??e ??"},
    };
}

class PluginCall : public BrowserTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(PluginCall, RepliesWithTheEntryPointsResultAndText) {
    const CallCase& c = GetParam();
    // The plug-in has to be in place before the call, as the library is looked up then and not
    // when the pair is made.
    usePlugin("full");
    start(c.revision);
    TestBrowserHost::Reply reply = host->call(c.id, c.function, c.a, c.count, c.b, c.strings, kWaitMs);
    ASSERT_TRUE(reply.arrived);
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(reply.text, c.text);
    // Loaded for the call and closed again before the reply.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"load", c.call, "unload"}));
}

INSTANTIATE_TEST_SUITE_P(Calls, PluginCall, ::testing::ValuesIn(callCases()),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             // The case name becomes part of the test's name, so it must be unique
                             // in the list and hold no spaces or punctuation.
                             return std::string(info.param.name);
                         });

TEST_F(BrowserTest, EveryCallLoadsAndUnloadsTheLibrary) {
    usePlugin("full");
    start(1);
    EXPECT_EQ(host->call(1, L"a", 0, 0, 0, {}, kWaitMs).result, 100);
    EXPECT_EQ(host->call(2, L"b", 0, 1, 0, {L"q"}, kWaitMs).result, 101);
    const std::vector<std::string> lines = recorded();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "load");
    EXPECT_EQ(lines[2], "unload");
    EXPECT_EQ(lines[3], "load");
    EXPECT_EQ(lines[5], "unload");
}

// --- failures: no reply, a recorded situation, and the next call still works
// ----------------------------------

struct FailureCase {
    const char* name;
    const char* plugin;  // null: no library at all
    CS_RequestId id;
    int32_t count;
    // A part of the log is enough; the test searches for it and does not compare the whole log.
    std::wstring logged;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Each case stops at a different point: no library, a library without the entry point, an id other
// than 1 or 2, and a count one above 4096.
std::vector<FailureCase> failureCases() {
    return {
        {"MissingLibrary", nullptr, 1, 0,
         L"A call to the Browser Component function fn failed because the client plugin dll or ActiveX "
         L"control was "
         L"not found. This issue will occur when the client is not run in a web browser."},
        {"MissingEntryPoint", "noentry", 1, 0,
         L"A call to the Browser Component function fn failed because the plugin or ActiveX function entry "
         L"point "
         L"was not found."},
        {"OtherRequestId", "full", 3, 0, L"Invalid Message ID: 3."},
        {"CountAbove4096", "full", 1, 4097, L"Stack Trace: BrowserComponentClient::processRequest()"},
    };
}

class PluginFailure : public BrowserTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PluginFailure, SendsNoReplyAndRecordsWhy) {
    const FailureCase& c = GetParam();
    usePlugin(c.plugin);
    start(1);
    // A request of another id carries arguments this client does not know: none here.
    TestBrowserHost::Reply reply =
        c.id == 1 ? host->call(c.id, L"fn", 0, c.count, 0, {}, kNoReplyMs) : host->callBare(c.id, kNoReplyMs);
    // The host gives up after kNoReplyMs, so a case that rightly gets no reply costs 300 ms and
    // not the full kWaitMs.
    EXPECT_FALSE(reply.arrived);
    EXPECT_TRUE(eventually([&] { return scope.logContains(c.logged); })) << narrow(scope.log());
    // The stack trace line is expected for id 1 only; the case with id 3 is checked by its own
    // message alone.
    if (c.id == 1) {
        EXPECT_TRUE(eventually(
            [&] { return scope.logContains(L"Stack Trace: BrowserComponentClient::processRequest()"); }));
    }
    // The plug-in was never called.
    for (const std::string& line : recorded()) EXPECT_EQ(line.rfind("call", 0), std::string::npos) << line;

    // The same client goes on with a working library. The swap takes effect without a new start
    // because the library is opened afresh for each call.
    usePlugin("full");
    reply = host->call(1, L"after", 0, 0, 0, {}, kWaitMs);
    EXPECT_TRUE(reply.arrived);
    EXPECT_EQ(reply.text, L"echo:after");
}

INSTANTIATE_TEST_SUITE_P(Failures, PluginFailure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.name);
                         });

// --- end to end over loopback
// ---------------------------------------------------------------------------------

TEST(BrowserEndToEnd, TheHostCallsAPluginFunctionAndGetsItsResult) {
    // Without the fixture the test does its steps by hand: install has to come before the client
    // half is created, or the later cast to the loading variant would fail.
    usePlugin("full");
    BrowserComponentClientDL::install();
    ConnectionTestScope scope;
    TestBrowserHostClass hostClass(CS_Version(4, 0, 1, 0));
    ASSERT_TRUE(CS_ComponentServer::getInstance()->registerClass(TestBrowserHost::kClassName, &hostClass));
    {
        // The block ends both halves and the connection while the host class is still registered;
        // that class is a local object and must be unregistered before it goes out of scope.
        DeviceLoopback loopback;
        ASSERT_TRUE(loopback.connect());
        CS_RCPtr<CS_Component*> clientHalf;
        CS_RCPtr<TestBrowserHost*> host(dynamic_cast<TestBrowserHost*>(
            loopback.create(TestBrowserHost::kClassName, BrowserComponentClient::kClassName, clientHalf)
                .get()));
        ASSERT_TRUE(host);
        ASSERT_NE(dynamic_cast<BrowserComponentClientDL*>(clientHalf.get()), nullptr);
        // Three strings with an empty one in the middle: the result is 100 + 3, and the text names
        // only the two others.
        TestBrowserHost::Reply reply = host->call(1, L"open", 1, 3, 2, {L"http://x", L"", L"y"}, kWaitMs);
        ASSERT_TRUE(reply.arrived);
        EXPECT_EQ(reply.result, 103);
        EXPECT_EQ(reply.text, L"echo:open|http://x|y");
    }
    CS_Class* removed = nullptr;
    CS_ComponentServer::getInstance()->unregisterClass(TestBrowserHost::kClassName, removed);
    BrowserComponentClientDL::uninstall();
}

}  // namespace

// The dynamic loader reads the library path once, as the process starts: the
// tests start themselves again with a private folder of their own on it, where
// each test puts the plug-in build it wants.
int main(int argc, char** argv) {
    // The variable doubles as the mark of the second run: it is set before execv, so the restarted
    // process skips this branch.
    if (std::getenv("ZV_ZEPLUGIN_SLOT") == nullptr) {
        // mkdtemp writes the final name over the X characters, so this must be an array and not a
        // pointer to a literal.
        char folder[] = "/tmp/zv-zeplugin-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            setenv("ZV_ZEPLUGIN_SLOT", folder, 1);
            const char* previous = std::getenv("LD_LIBRARY_PATH");
            std::string path = folder;
            // The private folder comes first and so wins over a library of the same name further
            // on. An empty old value is not appended, since the loader would take the empty entry
            // as the current directory.
            if (previous != nullptr && *previous != 0) path += std::string(":") + previous;
            setenv("LD_LIBRARY_PATH", path.c_str(), 1);
            // execv returns only when it fails, which leads to the message below. The arguments
            // are still untouched by GoogleTest, so its flags reach the second run.
            execv("/proc/self/exe", argv);
        }
        std::fprintf(stderr, "cannot prepare the plug-in folder\n");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // rmdir removes only an empty folder, so the files go first.
    removeFile(slot() + "/libzeplugin.so");
    removeFile(slot() + "/record.txt");
    rmdir(slot().c_str());
    return result;
}

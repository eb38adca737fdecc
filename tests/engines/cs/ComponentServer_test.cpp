/*
 * Drives the component server's start-up and shutdown and its registries from outside, through the
 * singleton that startup builds. The fixture adds three layers whose start and stop functions
 * write to a shared journal, so a test can compare the exact order in which layers came and went.
 * One of them runs a thread that calls into the server while it is up, and another fails on demand
 * to force a rollback. Server, layers and monitor pool are process-wide, so the fixture clears
 * them before and after each test and takes its layers out only once the server is down.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserComponentClientClass.h"
#include "CS_Channel.h"
#include "CS_Class.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_FrameworkLayers.h"
#include "CS_ProgramMonitor.h"
#include "CS_ProgramMonitor_c.h"
#include "CS_ServerServices.h"
#include "CS_SessionComponent.h"
#include "CS_ThreadMonitorPool.h"
#include "CS_Version.h"
#include "Logger.h"
#include "RCThread.h"

namespace {

// One class the server must offer without registration by the host, with the exact version it must
// report.
struct BuiltIn {
    const wchar_t* identifier;
    CS_Version version;
};

// The start-up test compares the size of this table with the server's own list, so a built-in
// class added to the framework needs a row here too.
const BuiltIn kBuiltIns[] = {
    {L"Veltrane::ComponentServer::CS_Component", CS_Version(4, 0, 4, 0)},
    {L"Veltrane::ComponentServer::CS_Connection", CS_Version(4, 0, 1, 0)},
    {L"Veltrane::ComponentServer::CS_ClassFactory", CS_Version(4, 0, 0, 0)},
    {L"Veltrane::ComponentServer::CS_SessionComponent", CS_Version(4, 0, 0, 0)},
    {L"Veltrane::ComponentServer::CS_Bridge", CS_Version(4, 0, 4, 0)},
    {L"Veltrane::ComponentServer::CS_BridgeRouter", CS_Version(4, 0, 0, 0)},
    {L"Veltrane::ComponentServer::Pinger_c", CS_Version(4, 0, 4, 0)},
    {L"Veltrane::TQP::BrowserComponentClient", CS_Version(4, 0, 1, 0)},
    {L"Veltrane::ComponentServer::ProgramMonitor_c", CS_Version(4, 0, 2, 0)},
};

// What the test layers did, in order.
std::mutex g_journalMutex;
// Guarded by g_journalMutex; use note() and journal() rather than touching it directly.
std::vector<std::string> g_journal;
// Read by startFailing() at the moment the layer starts, so a test has to set it before it calls
// startup.
std::atomic<bool> g_failStart{false};

void note(const std::string& entry) {
    std::lock_guard<std::mutex> guard(g_journalMutex);
    g_journal.push_back(entry);
}

// Returns a copy made under the lock, so a test can compare it while layers on other threads go on
// writing.
std::vector<std::string> journal() {
    std::lock_guard<std::mutex> guard(g_journalMutex);
    return g_journal;
}

// A thread that uses the server for as long as it runs, as the bridge cleanup thread does.
class ServerUser : public veltrane::RCThread {
public:
    uint32_t run(bool& keepGoing) override {
        keepGoing = false;
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* found = nullptr;
            server->findClass(CS_Component::kClassName, found);
            uint32_t minimum = 0, maximum = 0;
            server->getIdRange(minimum, maximum);
            // Counted only after both server calls have returned, so a value above 0 proves that
            // the thread got through the registry and the id range at least once.
            steps.fetch_add(1);
        }
        return 1;
    }
    std::atomic<int> steps{0};
};

// Set by startThread() and kept after stopThread(), because tests ask the finished thread for
// hasFinished() once the server is gone.
CS_RCPtr<ServerUser*> g_user;

// A class object that counts how many of its kind are alive.
std::atomic<int> g_probeClasses{0};
// It only has to be registered, found and destroyed, so it makes no instances. The constructor and
// destructor keep g_probeClasses equal to the number of live objects, which shows whether the
// server deletes what the factory function made.
class ProbeClass : public CS_Class {
public:
    ProbeClass() : CS_Class(CS_Version(4, 0, 7, 0)) { ++g_probeClasses; }
    ~ProbeClass() override { --g_probeClasses; }
    CS_ComponentNode* newInstance() override { return nullptr; }
    bool release(CS_ComponentNode*) override { return false; }
};
CS_Class* makeProbe() { return new ProbeClass(); }
// Stands for a factory function that fails: null instead of a class object.
CS_Class* makeNothing() { return nullptr; }

bool startFirst() {
    note("start first");
    return true;
}
bool stopFirst() {
    note("stop first");
    return true;
}
// Makes a new thread object on every start, so a second start-up within one test does not reuse a
// thread that has already finished.
bool startThread() {
    g_user = new ServerUser();
    g_user->start();
    note("start thread");
    return true;
}
bool stopThread() {
    // Only a result of 0 from stop counts as stopped. Any other result puts a different entry in
    // the journal, so the tests that compare it entry by entry fail as well.
    bool stopped = g_user->stop(5000) == 0;
    note(stopped ? "stop thread" : "thread still running");
    return stopped;
}
// Writes its entry before it reports failure, so the journal shows the attempt even when the
// start-up is then undone.
bool startFailing() {
    note("start failing");
    return !g_failStart.load();
}
bool stopFailing() {
    note("stop failing");
    return true;
}

// Layers of the test between the framework's own: one early, one with a
// thread after the default logger, one that can be told to fail last.
class ComponentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A monitor pool left from earlier would survive a failed start-up, and the rollback test
        // expects none afterwards.
        CS_ProgramMonitor::shutdown();
        {
            std::lock_guard<std::mutex> guard(g_journalMutex);
            g_journal.clear();
        }
        g_failStart = false;
        // The ranks set the order: 150 starts first, then 900, then 950, and they stop the other
        // way round.
        ASSERT_TRUE(CS_FrameworkLayers::addLayer({150, "first", &startFirst, &stopFirst}));
        ASSERT_TRUE(CS_FrameworkLayers::addLayer({900, "thread", &startThread, &stopThread}));
        ASSERT_TRUE(CS_FrameworkLayers::addLayer({950, "failing", &startFailing, &stopFailing}));
    }

    // The count can be above 0 here, either because a test ends with the server up or because an
    // assertion left it early. Shutting down until it reaches 0 lets the layers stop while they
    // are still registered.
    void TearDown() override {
        while (CS_ComponentServer::getStartupCount() > 0) CS_ComponentServer::shutdown();
        CS_FrameworkLayers::removeLayer(150);
        CS_FrameworkLayers::removeLayer(900);
        CS_FrameworkLayers::removeLayer(950);
        // Only after the shutdown loop, since stopThread() dereferences it.
        g_user = nullptr;
        veltrane::clearDefaultLoggers();
        CS_ProgramMonitor::shutdown();
    }
};

TEST_F(ComponentServerTest, StartupBuildsTheFrameworkAndTheLastShutdownTakesItDown) {
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(CS_ServerServices::get(), server);
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 1);
    // The monitor layer records everything until the host narrows it.
    ASSERT_TRUE(CS_ProgramMonitor::getPool());
    EXPECT_EQ(CS_ProgramMonitor::getPool()->getSeverityMask(), 0xFFFFu);
    EXPECT_EQ(CS_ProgramMonitor::getPool()->getCategoryMask(), 0xFFFFFFFFu);

    uint32_t minimum = 0, maximum = 0;
    server->getIdRange(minimum, maximum);
    EXPECT_EQ(minimum, 0x10000001u);
    EXPECT_EQ(maximum, 0x20000000u);

    CS_ClassVersionMap versions;
    server->getClassVersions(versions);
    // Equal sizes rule out extra classes and the loop below rules out absent ones; together they
    // make the two lists the same.
    EXPECT_EQ(versions.size(), sizeof kBuiltIns / sizeof kBuiltIns[0]);
    for (const BuiltIn& b : kBuiltIns) {
        // Narrows the name character by character, which is enough because the identifiers are
        // plain ASCII.
        SCOPED_TRACE(std::string(b.identifier, b.identifier + wcslen(b.identifier)));
        CS_Class* classObject = nullptr;
        ASSERT_TRUE(server->findClass(b.identifier, classObject));
        EXPECT_EQ(classObject->getVersion(), b.version);
        CS_Version listed;
        ASSERT_TRUE(versions.get(b.identifier, listed));
        EXPECT_EQ(listed, b.version);
    }
    // Every layer ran, in rank order; the thread uses the server meanwhile.
    EXPECT_EQ(journal(), (std::vector<std::string>{"start first", "start thread", "start failing"}));
    // A slot number of 0 or more means the channel layer is up; the same call gives -1 after
    // shutdown.
    EXPECT_GE(CS_Channel::allocateSlot([](uint32_t) {}), 0);
    while (g_user->steps.load() == 0) std::this_thread::yield();

    EXPECT_TRUE(CS_ComponentServer::shutdown());
    EXPECT_EQ(CS_ComponentServer::getInstance(), nullptr);
    EXPECT_EQ(CS_ServerServices::get(), nullptr);
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 0);
    // The layers stop in the reverse order, the thread before the registry it used goes.
    EXPECT_EQ(journal(), (std::vector<std::string>{"start first", "start thread", "start failing",
                                                   "stop failing", "stop thread", "stop first"}));
    EXPECT_TRUE(g_user->hasFinished());
    EXPECT_EQ(CS_Channel::allocateSlot([](uint32_t) {}), -1);  // the channel layer is down
    // An extra shutdown finds nothing and leaves the count at 0.
    EXPECT_FALSE(CS_ComponentServer::shutdown());
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 0);
    // The monitor layer belongs to its owner.
    EXPECT_TRUE(CS_ProgramMonitor::getPool());
}

TEST_F(ComponentServerTest, StartupsAndShutdownsPairUp) {
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    ASSERT_TRUE(CS_ComponentServer::startup(0x100, 0x200));  // counted only: the range stays
    EXPECT_EQ(CS_ComponentServer::getInstance(), server);
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 2);
    // Three entries are the three start notes, so the second startup ran no layer again. After the
    // last shutdown there are six, with the three stops.
    EXPECT_EQ(journal().size(), 3u);

    // False does not mean failure here: the count went from 2 to 1 and the server stays up. True
    // is kept for the call that takes it down.
    EXPECT_FALSE(CS_ComponentServer::shutdown());  // one user remains
    EXPECT_EQ(CS_ComponentServer::getInstance(), server);
    CS_Class* classObject = nullptr;
    EXPECT_TRUE(server->findClass(CS_SessionComponent::kClassName, classObject));
    EXPECT_EQ(journal().size(), 3u);

    EXPECT_TRUE(CS_ComponentServer::shutdown());
    EXPECT_EQ(CS_ComponentServer::getInstance(), nullptr);
    EXPECT_EQ(journal().size(), 6u);
}

TEST_F(ComponentServerTest, ConcurrentStartupsBuildOneServer) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            if (CS_ComponentServer::startup(0, 0)) ++started;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(started.load(), kThreads);
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), kThreads);
    EXPECT_EQ(journal().size(), 3u);
    std::atomic<int> tookItDown{0};
    // The old threads are already joined. Left in the vector, they would be joined a second time
    // below, and std::thread throws on that.
    threads.clear();
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            if (CS_ComponentServer::shutdown()) ++tookItDown;
        });
    }
    for (std::thread& thread : threads) thread.join();
    // With four users the count runs 4, 3, 2, 1, 0, and only the call that reaches 0 returns true,
    // whichever thread makes it.
    EXPECT_EQ(tookItDown.load(), 1);
    EXPECT_EQ(CS_ComponentServer::getInstance(), nullptr);
    EXPECT_EQ(journal().size(), 6u);
}

// A single zero end discards the other one too: 5000 and 0 give the default range 0x10000001 to
// 0x20000000, not a range starting at 5000.
TEST_F(ComponentServerTest, TheIdRangeIsTakenOnlyWhenBothEndsAreGiven) {
    const struct {
        uint32_t minimum, maximum, expectedMinimum, expectedMaximum;
    } cases[] = {
        {0, 0, 0x10000001u, 0x20000000u},
        {5000, 0, 0x10000001u, 0x20000000u},
        {0, 5000, 0x10000001u, 0x20000000u},
        {0x100, 0x200, 0x100, 0x200},
    };
    for (const auto& c : cases) {
        // Each row needs a server of its own, because a startup on a running server is only
        // counted and would leave the previous row's range in place.
        ASSERT_TRUE(CS_ComponentServer::startup(c.minimum, c.maximum));
        uint32_t minimum = 0, maximum = 0;
        CS_ComponentServer::getInstance()->getIdRange(minimum, maximum);
        EXPECT_EQ(minimum, c.expectedMinimum);
        EXPECT_EQ(maximum, c.expectedMaximum);
        ASSERT_TRUE(CS_ComponentServer::shutdown());
    }
}

TEST_F(ComponentServerTest, AFailedStartupUndoesEveryLayerItHadStarted) {
    g_failStart = true;
    EXPECT_FALSE(CS_ComponentServer::startup(0, 0));
    EXPECT_EQ(CS_ComponentServer::getInstance(), nullptr);
    EXPECT_EQ(CS_ServerServices::get(), nullptr);
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 0);
    // There is no "stop failing": a layer whose start returned false is not stopped, only those
    // that started before it, in reverse order.
    EXPECT_EQ(journal(), (std::vector<std::string>{"start first", "start thread", "start failing",
                                                   "stop thread", "stop first"}));
    EXPECT_TRUE(g_user->hasFinished());
    EXPECT_EQ(CS_Channel::allocateSlot([](uint32_t) {}), -1);
    // This start-up made the monitor layer, so it took it down again.
    EXPECT_FALSE(CS_ProgramMonitor::getPool());

    // Nothing is left half made: the next start-up succeeds.
    g_failStart = false;
    EXPECT_TRUE(CS_ComponentServer::startup(0, 0));
    EXPECT_EQ(CS_ComponentServer::getStartupCount(), 1);
}

TEST_F(ComponentServerTest, BuiltInClassesComeAndGoWithTheServer) {
    ASSERT_TRUE(CS_FrameworkLayers::addBuiltInClass({25, L"Test::Probe", &makeProbe}));
    // The rank alone decides; a different name does not help.
    EXPECT_FALSE(CS_FrameworkLayers::addBuiltInClass({25, L"Test::Other", &makeProbe}));  // rank taken
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    EXPECT_EQ(g_probeClasses.load(), 1);
    CS_Class* classObject = nullptr;
    ASSERT_TRUE(CS_ComponentServer::getInstance()->findClass(L"Test::Probe", classObject));
    EXPECT_EQ(classObject->getVersion(), CS_Version(4, 0, 7, 0));
    ASSERT_TRUE(CS_ComponentServer::shutdown());
    EXPECT_EQ(g_probeClasses.load(), 0);

    // A class object that cannot be made fails the start-up before any layer starts.
    ASSERT_TRUE(CS_FrameworkLayers::addBuiltInClass({95, L"Test::Nothing", &makeNothing}));
    EXPECT_FALSE(CS_ComponentServer::startup(0, 0));
    EXPECT_EQ(CS_ComponentServer::getInstance(), nullptr);
    // The probe is still on the list of built-in classes, so if this start-up made one it must
    // have deleted it again.
    EXPECT_EQ(g_probeClasses.load(), 0);
    // These six entries all come from the first start-up and shutdown; the failed one added none.
    EXPECT_EQ(journal(), (std::vector<std::string>{"start first", "start thread", "start failing",
                                                   "stop failing", "stop thread", "stop first"}));
    // The list of built-in classes outlives the server and TearDown does not clear it. Left there,
    // the null factory would make later start-ups fail, and the probe would upset the class count
    // in the start-up test.
    EXPECT_TRUE(CS_FrameworkLayers::removeBuiltInClass(95));
    EXPECT_TRUE(CS_FrameworkLayers::removeBuiltInClass(25));
    EXPECT_FALSE(CS_FrameworkLayers::removeBuiltInClass(25));
}

TEST_F(ComponentServerTest, RegistriesAnswerWithoutThrowing) {
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    CS_ComponentServer* server = CS_ComponentServer::getInstance();

    CS_Class* classObject = nullptr;
    EXPECT_FALSE(server->findClass(L"Test::Unknown", classObject));
    EXPECT_EQ(server->getLastError(), CS_ComponentServer::kClassNotFound);
    // Starts at -1 so that the 0 expected below can only have come from the thread, which is
    // joined before the value is read.
    int otherThread = -1;
    std::thread([&] { otherThread = server->getLastError(); }).join();
    EXPECT_EQ(otherThread, 0);  // each thread has its own code
    // Cleared first, so the code checked next must have been set by loadClass and not left over
    // from findClass.
    server->setLastError(0);
    EXPECT_FALSE(server->loadClass(L"Test::Unknown"));
    EXPECT_EQ(server->getLastError(), CS_ComponentServer::kClassNotFound);
    wchar_t path[8];
    uint32_t size = 8;
    EXPECT_FALSE(server->loadDynamicClass(nullptr, path, size, 0, 0, L"Win32"));
    EXPECT_EQ(server->getLastError(), CS_ComponentServer::kDynamicLoadRefused);

    // Lives on the stack, and the server hands back this very pointer, so it has to be
    // unregistered before the test returns; TearDown shuts the server down only after that.
    BrowserComponentClientClass replacement;
    EXPECT_FALSE(server->registerClass(nullptr, &replacement));
    ASSERT_TRUE(server->registerClass(L"Test::Browser", &replacement));
    ASSERT_TRUE(server->findClass(L"Test::Browser", classObject));
    EXPECT_EQ(classObject, &replacement);
    ASSERT_TRUE(server->unregisterClass(L"Test::Browser", classObject));
    EXPECT_FALSE(server->unregisterClass(L"Test::Browser", classObject));

    // Bridges by name; no name means "Default".
    CS_RCPtr<CS_Component*> bridge(new CS_Component());
    EXPECT_FALSE(server->findBridge(nullptr));
    EXPECT_EQ(server->getLastError(), CS_ComponentServer::kBridgeNotFound);
    EXPECT_TRUE(server->addBridge(L"Default", bridge.get()));
    EXPECT_FALSE(server->addBridge(L"Default", bridge.get()));
    EXPECT_EQ(server->findBridge(nullptr).get(), bridge.get());
    EXPECT_TRUE(server->removeBridge(L"Default"));
    EXPECT_FALSE(server->removeBridge(L"Default"));

    // Named objects: an existing name keeps its object.
    int first = 1, second = 2;
    EXPECT_TRUE(server->addClassFactory(L"name", &first));
    // Unlike addBridge, a taken name still gives true, but the new object is dropped: the lookup
    // below finds first, not second.
    EXPECT_TRUE(server->addClassFactory(L"name", &second));
    EXPECT_EQ(server->findClassFactory(L"name"), &first);
    // Removal hands the pointer back to the caller, who still owns the object; here it is a local
    // int.
    EXPECT_EQ(server->removeClassFactory(L"name"), &first);
    EXPECT_EQ(server->findClassFactory(L"name"), nullptr);
    EXPECT_TRUE(server->getHostName().isEmpty());
}

TEST_F(ComponentServerTest, LastErrorsDoNotOutliveTheirServer) {
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    // The code is kept per thread, and both servers are used from this one, so a 25 left behind
    // would show up in the second.
    CS_ComponentServer::getInstance()->setLastError(25);
    ASSERT_TRUE(CS_ComponentServer::shutdown());
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    EXPECT_EQ(CS_ComponentServer::getInstance()->getLastError(), 0);
}

TEST_F(ComponentServerTest, TheBrowserComponentRefusesEveryRequest) {
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    CS_Class* classObject = nullptr;
    ASSERT_TRUE(
        CS_ComponentServer::getInstance()->findClass(BrowserComponentClient::kClassName, classObject));
    // newInstance returns the node base type, so the cast is needed; an instance that is no
    // CS_Component becomes null and stops the test at the next line.
    CS_RCPtr<CS_Component*> browser(dynamic_cast<CS_Component*>(classObject->newInstance()));
    ASSERT_TRUE(browser);
    browser->onCreate(CS_RCPtr<CS_Component*>(), 0, BrowserComponentClient::kClassName, nullptr, classObject);
    browser->initialize();
    for (CS_RequestId id : {1, 7, 200}) {
        // The channel is null, so the refusal must come without reading any arguments from it.
        EXPECT_THROW(browser->processRequest(id, CS_RCPtr<CS_Channel*>()), CS_Exception);
        EXPECT_EQ(CS_ProgramMonitor::getProcessMonitor()->getLastError(),
                  CS_Component::CS_ERR_UNKNOWN_REQUEST);
    }
    // Released while the server, and with it the class object passed to onCreate, still exists;
    // TearDown takes both away.
    browser->release(CS_Component::kReleaseLocal, 5);
}

}  // namespace

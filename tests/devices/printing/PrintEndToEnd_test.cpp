#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_Version.h"
#include "ConnectionTestScope.h"
#include "FakeCups.h"
#include "FakePrintPrograms.h"
#include "LoopbackFixtures.h"
#include "MACOSXUtil.h"
#include "PosixCommandRunner.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "TestPrintHost.h"
#include "printing/ZePrintClientClass.h"
#include "printing/ZePrintClientUnix.h"

using namespace zvtest;

namespace {

// PATH changes once, before any thread of the test program runs.
FakePrintPrograms& g_programs = FakePrintPrograms::instance();

constexpr uint32_t kWaitMs = 10000;
constexpr int kHostRevision = 4;

std::wstring uniqueId() {
    static std::atomic<int> next{0};
    std::string id = "zvtest-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(next.fetch_add(1));
    return std::wstring(id.begin(), id.end());
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return bytes;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A client connected to the test host, with the printing class registered as
// start-up registers it; the host makes its half of the component through its
// class factory, and the client's half comes from the registered class.
class PrintEndToEnd : public ::testing::Test {
protected:
    PrintEndToEnd() : cups(std::make_shared<FakeCups>()) {
        g_programs.reset();
        cups->setPrinters({{"queue", true, "Fine Printer 9"}});
        PrintBackEnd backEnd;
        backEnd.commands = std::make_shared<PosixCommandRunner>();
        backEnd.printers = cups;
        backEnd.submitter = cups;
        registered = registerPrintClientClass(backEnd);
        hostRegistered =
            CS_ComponentServer::getInstance()->registerClass(TestPrintHost::kClassName, hostClass());

        host.setHello(HostHello::negotiate(0x2000));
        client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(0x3A01, nullptr));
        client->connect(TestHost::kHostName, host.port(), negotiator);
        session = host.waitForSession(kWaitMs);
        if (session) session->waitReady(kWaitMs);
    }

    ~PrintEndToEnd() override {
        // The component goes back to its class object, which must still be there.
        clientHalf = nullptr;
        if (client) CS_Connection::destroy(client, true);
        client = nullptr;
        if (session) session->close();
        session = nullptr;
        CS_Class* found = nullptr;
        if (hostRegistered)
            CS_ComponentServer::getInstance()->unregisterClass(TestPrintHost::kClassName, found);
        if (registered) unregisterPrintClientClass();
    }

    // The host's half, with the client's made under the same ids.
    CS_RCPtr<TestPrintHost*> makeComponent() {
        CS_RCPtr<CS_Connection*> hostConnection = session->connection();
        hostConnection->setIdRange(0x30000001u, 0x3FFFFFFFu);
        CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
            hostConnection->getClassFactory(TestPrintHost::kClassName, ZePrintClient::kClassName, true)
                .get()));
        if (!factory) return CS_RCPtr<TestPrintHost*>();
        CS_RCPtr<TestPrintHost*> half(dynamic_cast<TestPrintHost*>(factory->newInstance(0).get()));
        if (!half) return half;
        bool made = eventually([&] {
            try {
                CS_RCPtr<CS_Component*> clientFactory = client->getChildComponent(factory->getId());
                clientHalf =
                    dynamic_cast<ZePrintClientUnix*>(clientFactory->getChildComponent(half->getId()).get());
            } catch (...) {
            }
            return static_cast<bool>(clientHalf);
        });
        EXPECT_TRUE(made);
        return half;
    }

    void sendInPieces(TestPrintHost& half, const std::wstring& id, const std::vector<uint8_t>& data,
                      size_t piece) {
        for (size_t at = 0; at < data.size(); at += piece) {
            size_t n = data.size() - at < piece ? data.size() - at : piece;
            half.writeJob(id, std::vector<uint8_t>(data.begin() + at, data.begin() + at + n));
        }
    }

    // A host reader may release the host's half after the test: its class object lives on.
    static TestPrintHostClass* hostClass() {
        static TestPrintHostClass* made = new TestPrintHostClass(kHostRevision);
        return made;
    }

    // The built-in waits at a tenth: the handshake's hellos are awaited 500 ms,
    // room for a loaded machine (at a hundredth, 50 ms ran out).
    ConnectionTestScope scope{0.1};
    std::shared_ptr<FakeCups> cups;
    bool registered = false;
    bool hostRegistered = false;
    TestHost host;
    CS_RCPtr<CS_Connection*> client;
    std::shared_ptr<HostSession> session;
    CS_RCPtr<ZePrintClientUnix*> clientHalf;
};

TEST_F(PrintEndToEnd, RawJobReachesLprWithExactlyItsBytes) {
    ASSERT_TRUE(registered);
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestPrintHost*> half = makeComponent();
    ASSERT_TRUE(half);
    ASSERT_TRUE(clientHalf);

    const std::wstring id = uniqueId();
    PrintJobFields job;
    job.jobId = id;
    job.target = std::wstring(L"queue");
    job.title = std::wstring(L"Invoice; $(id) \"7\"");
    job.action = 1;
    job.dataFormat = 1;
    job.copies = 2;
    job.extraText = std::wstring(L"extra");
    job.timeLimit = 5000;
    half->startJob(job);
    // Pieces that straddle the channel's 4096-byte buffer and its large-array writes.
    const std::vector<uint8_t> data = pattern(200000);
    sendInPieces(*half.get(), id, data, 4099);
    EXPECT_EQ(half->endJob(id, kWaitMs), 1);

    std::vector<FakePrintPrograms::Call> calls = g_programs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "lpr");
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"-#2", "-l", "-C", "Invoice; $(id) \"7\"", "-Pqueue"}));
    EXPECT_EQ(calls[0].input, text(data));

    // A failing lpr is answered 0 over the wire too, and the connection goes on.
    g_programs.reset();
    g_programs.setExitStatus("lpr", 1);
    const std::wstring second = uniqueId();
    job.jobId = second;
    half->startJob(job);
    half->writeJob(second, pattern(10));
    EXPECT_EQ(half->endJob(second, kWaitMs), 0);
    EXPECT_EQ(clientHalf->jobCount(), 0u);
}

TEST_F(PrintEndToEnd, PdfJobReachesThePrintingSystem) {
    ASSERT_TRUE(registered);
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestPrintHost*> half = makeComponent();
    ASSERT_TRUE(half);

    const std::wstring id = uniqueId();
    PrintJobFields job;
    job.jobId = id;
    job.target = std::wstring(L"queue");
    job.title = std::wstring(L"Report");
    job.action = 1;
    job.dataFormat = 3;
    job.copies = 2;
    std::vector<uint8_t> data = pattern(30000);
    const char mark[] = "%PDF-1.5\n";
    std::copy(mark, mark + 9, data.begin());
    half->startJob(job);
    sendInPieces(*half.get(), id, data, 1000);
    EXPECT_EQ(half->endJob(id, kWaitMs), 1);

    std::vector<FakeCups::Submission> submitted = cups->submissions();
    ASSERT_EQ(submitted.size(), 2u);
    for (const FakeCups::Submission& s : submitted) {
        EXPECT_EQ(s.printer, "queue");
        EXPECT_EQ(s.title, "Report");
        EXPECT_EQ(s.content, text(data));
        EXPECT_EQ(s.mode, 0600u);
    }
    EXPECT_TRUE(g_programs.calls().empty());
}

TEST_F(PrintEndToEnd, OpenJobReachesXdgOpen) {
    ASSERT_TRUE(registered);
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestPrintHost*> half = makeComponent();
    ASSERT_TRUE(half);

    const std::wstring id = uniqueId();
    PrintJobFields job;
    job.jobId = id;
    job.action = 2;
    job.dataFormat = 3;
    std::vector<uint8_t> data = pattern(5000);
    const char mark[] = "%PDF-1.5\n";
    std::copy(mark, mark + 9, data.begin());
    half->startJob(job);
    sendInPieces(*half.get(), id, data, 777);
    EXPECT_EQ(half->endJob(id, kWaitMs), 0);

    char folder[1024];
    ASSERT_GT(GetTempPath(sizeof(folder), folder), 0u);
    const std::string path = std::string(folder) + narrow(id) + ".pdf";
    std::vector<FakePrintPrograms::Call> calls = g_programs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "xdg-open");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{path}));
    ::unlink(path.c_str());
}

}  // namespace

namespace {

// Start-up registers the class once; a component that outlives the
// registration (held by a connection's reader) still goes back to a live class object.
TEST(PrintClientClass, RegistersOnceAndOutlivesItsLastComponent) {
    // The built-in waits at a tenth: the handshake's hellos are awaited 500 ms,
    // room for a loaded machine (at a hundredth, 50 ms ran out).
    ConnectionTestScope scope{0.1};
    ASSERT_TRUE(registerPrintClientClass(PrintBackEnd{}));
    EXPECT_FALSE(registerPrintClientClass(PrintBackEnd{}));
    CS_Class* classObject = nullptr;
    ASSERT_TRUE(CS_ComponentServer::getInstance()->findClass(ZePrintClient::kClassName, classObject));
    const CS_Version& version = classObject->getVersion();
    EXPECT_EQ(version.getMajor(), 4);
    EXPECT_EQ(version.getMinor(), 0);
    EXPECT_EQ(version.getRevision(), 4);
    EXPECT_EQ(version.getBuild(), 0);
    CS_RCPtr<CS_Component*> component(dynamic_cast<CS_Component*>(classObject->newInstance()));
    ASSERT_TRUE(component);
    EXPECT_NE(dynamic_cast<ZePrintClientUnix*>(component.get()), nullptr);
    component->onCreate(CS_RCPtr<CS_Component*>(), 1, ZePrintClient::kClassName, nullptr, classObject);
    component->initialize();
    EXPECT_TRUE(unregisterPrintClientClass());
    EXPECT_FALSE(CS_ComponentServer::getInstance()->findClass(ZePrintClient::kClassName, classObject));
    EXPECT_FALSE(unregisterPrintClientClass());
    component->release(CS_Component::kReleaseLocal, 0);
    component = nullptr;
}

}  // namespace

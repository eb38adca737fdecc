// Ending a connection from several threads at once, and threads whose body ends
// and frees its object at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "CS_Connection.h"
#include "CS_Thread.h"
#include "ConnectionTestScope.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;

// The reader thread that saw the host's end, the owner and the session's close
// may all destroy one connection at the same moment; it is destroyed once, and
// every caller returns when it is gone.
TEST(Teardown, AConnectionDestroyedFromThreeThreadsAtOnceGoesOnce) {
    ConnectionTestScope scope;
    TestHost host;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        CS_RCPtr<CS_Connection*> client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(0x3A01, nullptr));
        client->connect(TestHost::kHostName, host.port(), negotiator);
        std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitReady(kWaitMs));
        std::atomic<int> ready{0};
        auto together = [&] {
            ready.fetch_add(1);
            while (ready.load() < 3) std::this_thread::yield();
        };
        // The host ends its side: the client's reader thread finds no listener
        // and destroys the connection itself.
        std::future<void> hostEnd = std::async(std::launch::async, [&] {
            together();
            session->close();
        });
        std::future<bool> second = std::async(std::launch::async, [&] {
            together();
            return CS_Connection::destroy(client, true);
        });
        together();
        EXPECT_TRUE(CS_Connection::destroy(client, true));
        EXPECT_TRUE(second.get());
        hostEnd.get();
        EXPECT_EQ(client->getState(), CS_Connection::kStateClosed);
        EXPECT_FALSE(client->getProtocolHandler() && client->getChannel(true));
        // Nothing runs on for the connection once the callers are back.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client->hasRunningReader() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(client->hasRunningReader());
    }
}

// A thread object whose body frees it at once.
class SelfFreeing : public CS_Thread {
public:
    explicit SelfFreeing(std::atomic<int>& done) : m_done(done) {}
    void run() override {
        std::atomic<int>& done = m_done;
        delete this;
        done.fetch_add(1);
    }

private:
    std::atomic<int>& m_done;
};

TEST(Teardown, AThreadThatFreesItselfAtOnceNeverRacesItsStart) {
    constexpr int kThreads = 200;
    std::atomic<int> done{0};
    int started = 0;
    for (int i = 0; i < kThreads; ++i) {
        if ((new SelfFreeing(done))->start()) ++started;
    }
    EXPECT_EQ(started, kThreads);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.load() < started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), started);
}

}  // namespace

// What a host sends inside the TLS tunnel once the connection has started:
// each input is a real TLS connection to the test host over loopback (the
// host's certificate made for the test), after which the host writes the
// input as its bytes on the tunnel. The client's reader thread reads them
// through the TLS endpoint and stream (SSLEndpoint::read, SSLInputStream::read)
// into its connection channel, which frames and dispatches them. Then the host
// closes. Nothing may crash, hang or allocate beyond what the bytes justify.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "CS_Connection.h"
#include "CertFixtures.h"
#include "ConnectionTestScope.h"
#include "OutputStream.h"
#include "ProtocolHandler.h"
#include "SSLLib.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "TestSecurityCourier.h"
#include "Throwable.h"
#include "UTL_String.h"
#include "VeltraneException.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 5000;

struct World {
    ConnectionTestScope scope;
    TestHost host;
    TestSecurityCourier courier{TestSecurityCourier::Reply::Refuse};
    World() {
        CertFixtures::instance().trustTestCA();
        const CertFixture& fixture = CertFixtures::instance().host();
        veltrane::SSLLib::setCertificateFile(UTL_String(fixture.certFile.c_str()));
        veltrane::SSLLib::setPrivateKeyFile(UTL_String(fixture.keyFile.c_str()));
        // TLS with packet framing, the session's usual transport.
        host.setHello(HostHello::negotiate(0x1880));
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void waitForReader(const CS_RCPtr<CS_Connection*>& connection) {
    for (int i = 0; i < 2000 && connection->hasRunningReader(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The threads of the process now (from /proc).
int threadCount() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    int count = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Threads: %d", &count) == 1) break;
    }
    std::fclose(status);
    return count;
}

// The connection's threads on both sides have ended, their per-thread TLS
// state with them, before the next input runs.
void waitForThreads(int baseline) {
    for (int i = 0; i < 1000 && threadCount() > baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    World& w = world();
    const int baseline = threadCount();
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    bool connected = false;
    try {
        client->connect(
            L"localhost", w.host.port(),
            CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(0x3A00, &w.courier)));
        connected = true;
    } catch (const veltrane::Exception&) {
    }
    std::shared_ptr<HostSession> session = w.host.waitForSession(kWaitMs);
    if (connected && session && session->waitReady(kWaitMs) && session->started()) {
        CS_RCPtr<CS_Connection*> hostConnection = session->connection();
        CS_RCPtr<veltrane::ProtocolHandler*> handler =
            hostConnection ? hostConnection->getProtocolHandler() : CS_RCPtr<veltrane::ProtocolHandler*>();
        OutputStream* out = handler ? handler->getOutputStream() : nullptr;
        try {
            if (out != nullptr && size > 0) {
                out->write(data, 0, static_cast<int32_t>(size));
                out->flush();
            }
        } catch (const Throwable&) {
        }
        // The client reads what came until the host's end, or ends first.
        for (int i = 0; i < 50 && client->hasRunningReader(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (session) session->close();
    CS_Connection::destroy(client, true);
    waitForReader(client);
    waitForThreads(baseline);
    return 0;
}

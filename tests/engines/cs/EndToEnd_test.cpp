#include <gtest/gtest.h>

#include "CS_Connection.h"
#include "ConnectionTestScope.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"

using namespace zvtest;

TEST(EndToEnd, Smoke) {
    ConnectionTestScope scope;
    TestHost host;
    host.setHello(HostHello::negotiate(0x2000));
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(0x3A01, nullptr));
    client->connect(TestHost::kHostName, host.port(), negotiator);
    auto session = host.waitForSession(5000);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->waitReady(5000));
    EXPECT_TRUE(session->started());
    uint32_t options = 0;
    EXPECT_TRUE(client->getOptions(options));
    EXPECT_EQ(options, 0x2A01u);
    CS_Connection::destroy(client, true);
    for (auto& l : scope.logLines()) fprintf(stderr, "LOG: %ls", l.c_str());
}

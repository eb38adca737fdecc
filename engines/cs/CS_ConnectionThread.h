#pragma once

#include "CS_RCPtr.h"
#include "RCThread.h"

class CS_Connection;

// The reader thread of one connection: switches it to duplex mode, repeats the
// receive step of its protocol handler, and when a step fails ends the
// connection (tells the listener, or destroys the connection without one). At
// its end the connection goes back to half duplex.
class CS_ConnectionThread : public veltrane::RCThread {
public:
    // Between two attempts to switch the mode when the first one failed.
    static constexpr uint32_t kDuplexRetryMs = 100;

    explicit CS_ConnectionThread(const CS_RCPtr<CS_Connection*>& connection);
    ~CS_ConnectionThread() override;

    // One receive step; answers the wait before the next.
    uint32_t run(bool& keepGoing) override;
    void onThreadStart() override;
    void releaseResources() override;

private:
    // The failure path of a receive step.
    void endConnection(const CS_RCPtr<CS_Connection*>& connection);

    CS_RCPtr<CS_Connection*> m_connection;
    // This thread switched the connection to duplex mode and owns the switch back.
    bool m_duplex = false;
};

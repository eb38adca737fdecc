#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "CS_RCPtr.h"
#include "CS_Thread.h"

class CS_ConnectionFactory;
class CS_ConnectionServer;
class Socket;

namespace veltrane {
class ProtocolNegotiator;
}  // namespace veltrane

// Brings one accepted socket up as a connection of its server: makes the
// connection (through the factory when there is one), registers it with the
// server as its listener and lets it negotiate over the socket. Runs once and
// deletes itself.
class CS_ConnectionStartThread : public CS_Thread {
public:
    CS_ConnectionStartThread(std::unique_ptr<Socket> socket, CS_ConnectionServer* server,
                             CS_ConnectionFactory* factory,
                             const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator);
    ~CS_ConnectionStartThread() override;

    void run() override;
    // The creator calls this once start() has returned: only then may the thread
    // end and delete itself.
    void launched();

private:
    std::mutex m_launchMutex;
    std::condition_variable m_launchSignal;
    bool m_launched = false;
    std::unique_ptr<Socket> m_socket;
    CS_ConnectionServer* m_server;
    CS_ConnectionFactory* m_factory;
    CS_RCPtr<veltrane::ProtocolNegotiator*> m_negotiator;
};

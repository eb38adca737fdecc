#pragma once

#include <memory>

#include "CS_Thread.h"
#include "ZV_InetAddress.h"

class CS_InputStream;
class CS_OutputStream;
class DatagramPacket;
class DatagramSocket;

// A thread that receives datagrams on a UDP port and hands each to the subclass, and
// sends the contents of output streams as datagrams. It listens on the loopback
// address unless told another. A subclass whose handler uses its own fields calls
// requestStop and join in its own destructor.
class CS_PortManager : public CS_Thread {
public:
    // Received datagrams are cut to this many bytes.
    static constexpr int kBlockSize = 512;

    CS_PortManager();
    // Stops the thread (closing the socket ends a pending receive), waits for it and
    // releases the socket.
    ~CS_PortManager() override;

    // Closes the socket, then asks the thread to stop.
    void requestStop() override;
    void clearStopRequest() override;
    // The receive loop.
    void run() override;

    // Opens the port (0: any free one) on the loopback address, or on the given one;
    // called before start. Throws the socket failure.
    virtual void open(int port);
    virtual void open(int port, const ZV_InetAddress& bindAddress);

    // Sends the collected bytes as one datagram; false when that failed.
    bool send(const CS_OutputStream& out, const ZV_InetAddress& address, int port);

    // The port the socket is bound to, 0 before open.
    int getLocalPort() const;

protected:
    // One received datagram; its bytes are valid for the call only.
    virtual void handle(CS_InputStream& in, DatagramPacket& packet) = 0;

    DatagramSocket* getSocket() const { return m_socket.get(); }

private:
    std::unique_ptr<DatagramSocket> m_socket;
};

#pragma once

#include <atomic>

#include "DatagramSocketImpl.h"
#include "SocketDescriptor.h"

struct sockaddr_storage;

// The BSD-socket implementation of DatagramSocketImpl (IPv4 UDP). One thread receives
// while others send or close; the descriptor is released exactly once, by close or
// by the destructor, and never while a call is inside it.
class PlainDatagramSocketImpl : public DatagramSocketImpl {
public:
    PlainDatagramSocketImpl();
    ~PlainDatagramSocketImpl() override;

    void setOption(int id, int value) override;
    int getOption(int id) override;
    void create() override;
    void bind(int port, const ZV_InetAddress& address) override;
    void send(DatagramPacket* packet) override;
    int peek(ZV_InetAddress* address) override;
    void receive(DatagramPacket* packet) override;
    void setTimeToLive(int ttl) override;
    int getTimeToLive() override;
    void join(const ZV_InetAddress& group) override;
    void leave(const ZV_InetAddress& group) override;
    void close() override;

    SocketDescriptor& descriptor() { return m_fd; }

private:
    void bindIPv4(int fd, int port, const ZV_InetAddress& address);
    void bindIPv6(int fd, int port, const ZV_InetAddress& address);
    int peekIPv4(SocketDescriptor::Use& use, ZV_InetAddress* address);
    int peekIPv6(SocketDescriptor::Use& use, ZV_InetAddress* address);
    void waitForData(SocketDescriptor::Use& use, const char* fallback);
    void changeMembership(const ZV_InetAddress& group, bool join);

    SocketDescriptor m_fd;
    std::atomic<int> m_timeout{0};
};

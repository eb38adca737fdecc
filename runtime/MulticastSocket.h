#pragma once

#include <memory>

#include "DatagramSocket.h"

// A datagram socket that can join IPv4 multicast groups.
class MulticastSocket : public DatagramSocket {
public:
    MulticastSocket();
    explicit MulticastSocket(int port);

    // A socket that may share its port, bound to the port on the wildcard address.
    static std::unique_ptr<MulticastSocket> createBound(int port);

    void setTimeToLive(int ttl);
    int getTimeToLive();
    void joinGroup(const ZV_InetAddress& group);
    void leaveGroup(const ZV_InetAddress& group);
    // Sends with the given time-to-live, restoring the previous one afterwards.
    void send(DatagramPacket* packet, int ttl);
    using DatagramSocket::send;
};

#pragma once

// Option ids of the socket classes: the system's own numbers, not the platform's.
class SocketOptions {
public:
    enum : int {
        kTcpNoDelay = 0x0001,    // TCP_NODELAY
        kReuseAddress = 0x0004,  // SO_REUSEADDR (datagram sockets)
        kKeepAlive = 0x0008,     // SO_KEEPALIVE; cannot be read back
        kBindAddress = 0x000F,   // SO_BINDADDR; read only
        kLinger = 0x0080,        // SO_LINGER in seconds, 0 = off
        kTimeout = 0x1006,       // SO_TIMEOUT in ms for read, accept and receive, 0 = none
        kFlag = 0x2000,          // kept and read back; does not touch the socket
    };

    virtual ~SocketOptions() = default;

    virtual void setOption(int id, int value) = 0;
    virtual int getOption(int id) = 0;
};

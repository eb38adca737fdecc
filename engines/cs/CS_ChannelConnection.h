#pragma once

#include <cstdint>

#include "UTL_String.h"

// What a connection channel needs of the connection it carries: the closed
// flag, the connection mode with its lock, the reader thread and the peer's
// address. The connection component, which is the channel's root, implements
// it beside its component base; the channel finds it on its root.
class CS_ChannelConnection {
public:
    // Connection modes.
    enum : int32_t { kHalfDuplex = 1, kDuplex = 2 };

    virtual ~CS_ChannelConnection();

    // True until the socket is configured and again once the connection is closed.
    virtual bool isClosed() = 0;
    // 1 or 2, read without the mode lock.
    virtual int32_t getMode() = 0;
    // Takes the mode lock within timeoutMs. mode is 0 when it was not taken,
    // else 1 or 2. Answers the lock result: 0 taken, 258 timeout.
    virtual int lockMode(int32_t& mode, uint32_t timeoutMs) = 0;
    // Gives one level of the mode lock back.
    virtual void unlockMode() = 0;
    // True when the reader thread exists and is the calling thread.
    virtual bool isReaderThread() = 0;
    // Numeric text of the peer's address.
    virtual UTL_String getHostAddress() = 0;
    // Waits at most waitMs for the connection's socket to have something to
    // read, or to have ended; true then. Without a socket: waits and answers false.
    virtual bool waitReadable(uint32_t waitMs);
    // True when waitReadable ends as soon as input comes (there is a socket).
    virtual bool canWaitForInput();
    // True when the connection's socket has nothing left to read and its peer
    // has closed: a read then fails at once instead of waiting. False without a socket.
    virtual bool inputEnded();
};

#pragma once

#include "CS_RCPtr.h"

class CS_Connection;

// What a connection tells the one that owns it. connectionOpened comes once its
// protocol handler exists and its reader thread runs; connectionClosed when a
// receive step failed and the reader thread ends. From then on the listener
// decides when to close and destroy the connection (a connection without a
// listener is destroyed by its reader thread).
class CS_ConnectionListener {
public:
    virtual ~CS_ConnectionListener() = default;

    virtual void connectionOpened(const CS_RCPtr<CS_Connection*>& connection) = 0;
    virtual void connectionClosed(const CS_RCPtr<CS_Connection*>& connection) = 0;
};

#pragma once

#include <cstdint>
#include <mutex>

#include "CS_RCPtr.h"
#include "CS_RequestId.h"

class CS_Channel;
class CS_Connection;
class CS_InRequest;
class CS_DuplicationThread;

// Requests of the connection component.
enum : CS_RequestId {
    // The peer asks for a second connection; the reply is its peer connection id,
    // or 0 and an error id.
    CS_REQ_DUPLICATE_CONNECTION = 0x1101,
    // The new disconnect option; the reply is the previous one.
    CS_REQ_SET_DISCONNECT_OPTION = 0x1102,
};

// A connection's duplication, reconnection and disconnect option, and its
// answers to the peer's requests 0x1101 and 0x1102. The connection owns one and
// forwards those operations to it.
//
// A second connection asked for by the peer is opened on a thread of its own,
// not on the reader thread, one at a time, and belongs to the first connection:
// closing the first connection closes it.
class CS_ConnectionDuplicator {
public:
    enum : int {
        kErrChildNotFound = 11068,  // the connection id of the peer's reply is unknown
        kErrBusy = 3014,            // a second connection exists or is being made
    };
    // The accepting side's wait for the second connection to be accepted.
    static constexpr uint32_t kAcceptTimeoutMs = 30000;
    static constexpr uint32_t kDisconnectOptionTimeoutMs = 30000;
    // How long a reconnect waits for the old reader thread to end.
    static constexpr uint32_t kReaderEndTimeoutMs = 10000;

    explicit CS_ConnectionDuplicator(CS_Connection& connection);
    ~CS_ConnectionDuplicator();
    CS_ConnectionDuplicator(const CS_ConnectionDuplicator&) = delete;
    CS_ConnectionDuplicator& operator=(const CS_ConnectionDuplicator&) = delete;

    // The connection's request handler: 0x1101 and 0x1102 here, every other id
    // to the component base. A failure is thrown as a CS_Exception.
    void processRequest(CS_InRequest& request);

    // A second connection to the same peer; empty on failure (never throws).
    CS_RCPtr<CS_Connection*> duplicate(uint32_t timeoutMs);
    // Answers the previous option; 0 when setting failed (never throws).
    int32_t setDisconnectOption(int32_t value);
    int32_t getDisconnectOption();
    // Closes the connection when open and connects it again to the host (the
    // stored one when null) with a clone of its negotiator.
    bool reconnect(const wchar_t* host);
    // The component's remote release, then option 1 and the close.
    bool releaseRemote(int32_t reason);

    // The connection is closing: the second connection it owns goes too, and a
    // duplication still running drops what it makes.
    void connectionClosing();
    // The second connection made for the peer; empty when there is none.
    CS_RCPtr<CS_Connection*> getDuplicate();
    // Waits up to timeoutMs until no duplication runs; true when none does.
    bool waitForDuplication(uint32_t timeoutMs);

private:
    friend class CS_DuplicationThread;

    void handleDuplicate(CS_InRequest& request);
    void handleSetDisconnectOption(CS_InRequest& request);
    // Claims the one duplication slot; false when a duplicate is alive or being made.
    bool claimDuplication(uint64_t& generation);
    // Keeps what the duplication made, unless the connection closed meanwhile.
    CS_RCPtr<CS_Connection*> finishDuplication(const CS_RCPtr<CS_Connection*>& made, uint64_t generation);
    // The reply to 0x1101: the peer id, or 0 and the error id.
    static void sendDuplicateReply(const CS_RCPtr<CS_Connection*>& connection, uint32_t peerId,
                                   int32_t errorId);

    CS_RCPtr<CS_Connection*> duplicateAsOpener();
    CS_RCPtr<CS_Connection*> duplicateAsAcceptor(uint32_t timeoutMs);
    int32_t setPeerDisconnectOption(int32_t value);

    CS_Connection& m_connection;  // the owner
    std::mutex m_mutex;
    CS_RCPtr<CS_Connection*> m_duplicate;
    CS_RCPtr<CS_DuplicationThread*> m_worker;
    bool m_busy = false;
    uint64_t m_generation = 0;
};

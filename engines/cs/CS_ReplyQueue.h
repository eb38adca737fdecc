#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CS_RequestId.h"

class CS_ComponentNode;
class CS_ConnectionChannel;
class CS_InRequest;
class CS_OutRequest;
class Signal;

// Replies handed from a connection's reader thread to the callers that wait
// for them in duplex mode, one waiting reply per component.
//
// The hand-over keeps one reader on the channel at any time: the reader thread
// gives the read side up before it wakes the caller, the caller takes it when
// it claims the reply and reads the body, and the reader thread goes on only
// once it has the read side back. A reply that nobody claims in time is
// abandoned; a caller that comes late for it fails instead of reading.
//
// A request that does not fit one buffer starts to leave before its caller
// comes to wait, so its writer reserves the reply's slot first: a reply that
// finds its slot reserved waits (up to the hand-over time) for the caller.
class CS_ReplyQueue {
public:
    static constexpr uint64_t kMapSize = 20;

    // 3016 when the map or the signal cannot be made.
    explicit CS_ReplyQueue(CS_ConnectionChannel* channel);
    // Cancels every reply still waited for and waits until its caller has left.
    virtual ~CS_ReplyQueue();
    CS_ReplyQueue(const CS_ReplyQueue&) = delete;
    CS_ReplyQueue& operator=(const CS_ReplyQueue&) = delete;

    // On the caller's thread: registers the reply, sends the request and waits
    // up to timeoutMs. Returns with the reply's header read and the read side
    // held by the caller: through the reply object when holdThroughReply (its
    // end gives the side back), else directly (the caller's endReading does).
    void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs,
                      bool holdThroughReply = true);
    // On the reader thread, inside the dispatch of the reply: hands it to the
    // caller that waits for its target and returns once the caller is done.
    void postReply(CS_InRequest& incoming);

    // A second registration for the same component replaces the first; it
    // also takes up the component's reservation.
    bool add(CS_ComponentNode* component, CS_InRequest* reply);
    // Reserves the component's slot before the first bytes of a request leave.
    // False when the component has a slot already (registered or reserved).
    bool reserve(CS_ComponentNode* component);
    // Takes a reservation back that no caller has taken up; a registered reply stays.
    void withdraw(CS_ComponentNode* component);
    bool remove(CS_ComponentNode* component, CS_InRequest*& reply);
    // Wakes the reader thread that waits for a caller to finish with a reply.
    void signalHandOver();
    // True when a reply is registered or reserved for the component.
    bool hasSlot(CS_ComponentNode* component);
    // Registered replies; reservations do not count.
    size_t getWaitingCount() const;

private:
    enum class HandOver { None, Posted, Reading, Abandoned };
    enum class Outcome { Delivered, TimedOut, Abandoned, Cancelled, Lost };

    // After the caller's wait, under the lock: what became of its reply. A
    // delivered reply is claimed here (the read side taken).
    Outcome settle(CS_InRequest& reply, CS_ComponentNode* component, int waitResult, bool holdThroughReply);

    // One registration: the waiting component and its reply (null: a reservation).
    struct Slot {
        CS_ComponentNode* component;
        CS_InRequest* reply;
    };
    // The slot table, under m_lock; its room is made once, so a wait allocates nothing.
    Slot* findSlot(CS_ComponentNode* component);
    bool findReply(CS_ComponentNode* component, CS_InRequest*& reply);
    void putSlot(CS_ComponentNode* component, CS_InRequest* reply);
    bool eraseSlot(CS_ComponentNode* component);

    CS_ConnectionChannel* m_channel;  // the owner; not counted
    std::vector<Slot> m_replies;
    std::unique_ptr<Signal> m_handOver;
    // Guards the registrations with the hand-over state, and the waiter count.
    mutable std::mutex m_lock;
    std::condition_variable m_waitersLeft;
    // A reservation was taken up or withdrawn.
    std::condition_variable m_slotChanged;
    int32_t m_waiters = 0;
    CS_InRequest* m_current = nullptr;  // the reply being handed over; only compared
    HandOver m_state = HandOver::None;
};

#pragma once

#include <cstdint>
#include <memory>

#include "CS_ChannelListener.h"
#include "CS_ConnectionListener.h"
#include "CS_MainThreadHandOver.h"
#include "CS_RCPtr.h"
#include "CS_Thread.h"
#include "CriticalSection.h"
#include "Signal.h"

class CS_Channel;
class CS_Component;
class CS_Connection;

// Moves the reading and dispatching of requests from the channels it listens
// to onto the main thread: data-available and channel-closing notices, and the
// close of its connection, become channel events that the main thread's
// handler (CS_ChannelProcessorMAC::processEvent) works off in timed batches.
// Notices only post events; they never read.
//
//   CS_ChannelProcessorSDL* p = new CS_ChannelProcessorSDL;
//   p->start();
//   p->attach(connection);                                   // its connection listener
//   connection->addSessionObject(number, static_cast<CS_ChannelListener*>(p));
//   ...                                                      // the host names number in bridge request 2
//   p->waitForClose(timeout);                                // 0 once the close was handled
class CS_ChannelProcessorSDL : public CS_Thread, public CS_ChannelListener, public CS_ConnectionListener {
public:
    // Event codes.
    enum : int32_t { kDispatchEvent = 0, kChannelClosingEvent = 1, kConnectionClosedEvent = 2, kClosedEvent = 3 };
    // The main thread gives the event loop back after the request during which
    // this much time has passed since its batch began.
    static constexpr uint64_t kBatchBudgetMs = 201;
    static constexpr uint32_t kReadSideTimeoutMs = 60000;
    // How long a connection close waits for the main thread to take it over.
    static constexpr uint32_t kTakeoverTimeoutMs = 3000;

    // Code 0: the channel whose requests are to be dispatched.
    class DispatchRecord : public CS_ChannelEventRecord {
    public:
        CS_RCPtr<CS_Channel*> channel;
    };
    // Code 1: the closing channel and its root, which destroys it.
    class ClosingRecord : public CS_ChannelEventRecord {
    public:
        CS_RCPtr<CS_Component*> root;
        CS_RCPtr<CS_Channel*> channel;
    };
    // Code 2: the closed connection and the signal that reports its takeover.
    class ConnectionRecord : public CS_ChannelEventRecord {
    public:
        CS_RCPtr<CS_Connection*> connection;
        Signal* takeover = nullptr;  // the processor's
    };

    // Registered as a channel listener that a session object may name.
    CS_ChannelProcessorSDL();
    ~CS_ChannelProcessorSDL() override;

    // Starts the processor's thread and returns once it has run; false when
    // the thread could not be made.
    bool start();
    // Sets the start signal: everything else happens on the main thread and on
    // the threads that notify.
    void run() override;
    // Becomes the connection's listener; the listener it replaces hears of
    // everything after this processor. Once.
    void attach(const CS_RCPtr<CS_Connection*>& connection);

    // --- CS_ChannelListener ---------------------------------------------------
    // Posts a dispatch event unless the main thread is dispatching the channel
    // right now; answers 0 and never fails towards the caller.
    int32_t dataAvailable(CS_Channel* channel, int32_t byteCount) override;
    // Posts a closing event; true: the main thread has the root destroy the channel.
    bool channelClosing(CS_Channel* channel) override;

    // --- CS_ConnectionListener --------------------------------------------------
    void connectionOpened(const CS_RCPtr<CS_Connection*>& connection) override;
    // Has the main thread destroy the connection (waiting up to 3000 ms for it
    // to take over), then tells the next listener and forgets it.
    void connectionClosed(const CS_RCPtr<CS_Connection*>& connection) override;

    // 0 once the main thread handled the connection's close, 258 on timeout.
    int waitForClose(uint32_t timeoutMs);
    // The channel the main thread is dispatching; null when idle.
    CS_Channel* getCurrentChannel();

private:
    friend class CS_ChannelProcessorMAC;

    // Hands the event to the main thread; the record is freed when that fails.
    bool post(int32_t code, CS_ChannelEventRecord* record);

    std::unique_ptr<Signal> m_startSignal;
    CS_Channel* m_current = nullptr;
    CS_ConnectionListener* m_next = nullptr;
    bool m_attached = false;
    CriticalSection m_lock;
    Signal m_closed;
    Signal m_takeover;
};

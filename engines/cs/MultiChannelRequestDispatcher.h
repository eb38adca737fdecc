#pragma once

#include <cstdint>
#include <deque>

#include "CS_RCPtr.h"
#include "CS_RequestDispatcher.h"
#include "CriticalSection.h"
#include "RCThread.h"
#include "Signal.h"

class CS_Channel;

namespace veltrane {

// A thread that reads and dispatches the requests of many channels. A channel
// that has data, or is closing, is queued by its listener notice; the thread
// serves the queue in order, one request at a time, reading a channel until it
// has nothing available before it turns to the next entry.
//
//   CS_RCPtr<MultiChannelRequestDispatcher*> d(new MultiChannelRequestDispatcher);
//   d->start();
//   channel->setChannelListener(d.get());   // notices now queue the channel
//   ...
//   d->RCThread::stop(0);                   // queued channels are dropped, not served
class MultiChannelRequestDispatcher : public CS_RequestDispatcher, public RCThread {
public:
    // An idle step waits this long for a notice before it returns.
    static constexpr uint32_t kIdleWaitMs = 15000;
    static constexpr uint32_t kReadSideTimeoutMs = 60000;

    MultiChannelRequestDispatcher();
    ~MultiChannelRequestDispatcher() override;

    // Queues the channel; ignored once the dispatcher stops. Never fails towards the caller.
    int32_t dataAvailable(CS_Channel* channel, int32_t byteCount) override;
    // Queues the channel for its destruction on the dispatcher's thread: true.
    // False once the dispatcher stops, so that the caller destroys it itself.
    bool channelClosing(CS_Channel* channel) override;
    // Starts the thread.
    void start() override;
    // Puts the stop ahead of everything queued and asks the thread to end.
    virtual void stop();
    // One step: serves the first queue entry, waiting for one when there is none.
    virtual void runStep();

    uint32_t run(bool& keepGoing) override;
    void requestStop() override;
    // The thread has ended: what is still queued is let go.
    void releaseResources() override;

    // Entries waiting, for tests.
    size_t getQueueLength() const;

private:
    struct Entry {
        enum Kind { kData, kClosing, kStop };
        Kind kind;
        CS_RCPtr<CS_Channel*> channel;
    };

    // Takes the first entry under the lock; false when the queue is empty.
    bool take(Entry& entry);
    void serve(const CS_RCPtr<CS_Channel*>& channel);
    void destroyClosingChannel(const CS_RCPtr<CS_Channel*>& channel);
    // Drops every queued entry (and with it the channel references).
    void drain();

    // A marker and its channel are one entry, so nothing can come between them.
    std::deque<Entry> m_queue;
    bool m_stopping = false;
    mutable CriticalSection m_lock;
    Signal m_wake;
};

}  // namespace veltrane

/*
 * Serves the requests of many channels on one thread. Listener notices put entries into m_queue
 * under m_lock and set m_wake; each runStep() takes the first entry and then, with the lock free
 * again, reads requests from its channel, destroys the channel or ends the thread. Once stop() has
 * set m_stopping, new notices are refused, and drain() drops what is still queued.
 */
#include "MultiChannelRequestDispatcher.h"

#include <utility>

#include "CS_Channel.h"
#include "CS_Component.h"
#include "CS_InRequest.h"
#include "Logger.h"
#include "Synchronized.h"
#include "TimeScale.h"

namespace veltrane {

MultiChannelRequestDispatcher::MultiChannelRequestDispatcher() = default;

MultiChannelRequestDispatcher::~MultiChannelRequestDispatcher() { drain(); }

int32_t MultiChannelRequestDispatcher::dataAvailable(CS_Channel* channel, int32_t) {
    if (channel == nullptr) return 0;
    try {
        // The reference is taken before the lock, so on the early return below it is let go after
        // the lock is released. A channel may be queued more than once; serve() leaves a repeat as
        // soon as available() is 0 or less.
        CS_RCPtr<CS_Channel*> held(channel);
        if (!held) return 0;
        Synchronized guard(m_lock);
        if (m_stopping) return 0;
        m_queue.push_back(Entry{Entry::kData, std::move(held)});
        m_wake.set();
    } catch (...) {
    }
    return 0;
}

bool MultiChannelRequestDispatcher::channelClosing(CS_Channel* channel) {
    if (channel == nullptr) return false;
    try {
        CS_RCPtr<CS_Channel*> held(channel);
        if (!held) return false;
        Synchronized guard(m_lock);
        // Nobody would serve the entry any more.
        if (m_stopping) return false;
        m_queue.push_back(Entry{Entry::kClosing, std::move(held)});
        m_wake.set();
        return true;
    } catch (...) {
        return false;
    }
}

void MultiChannelRequestDispatcher::start() { RCThread::start(); }

void MultiChannelRequestDispatcher::stop() {
    {
        Synchronized guard(m_lock);
        if (!m_stopping) {
            m_stopping = true;
            m_queue.push_front(Entry{Entry::kStop, CS_RCPtr<CS_Channel*>()});
        }
    }
    // The qualified name matters: this class's virtual requestStop() calls stop() again and would
    // recurse without end.
    RCThread::requestStop();
    m_wake.set();
}

void MultiChannelRequestDispatcher::requestStop() { stop(); }

void MultiChannelRequestDispatcher::releaseResources() { drain(); }

uint32_t MultiChannelRequestDispatcher::run(bool&) {
    runStep();
    return 0;
}

size_t MultiChannelRequestDispatcher::getQueueLength() const {
    Synchronized guard(m_lock);
    return m_queue.size();
}

bool MultiChannelRequestDispatcher::take(Entry& entry) {
    Synchronized guard(m_lock);
    if (m_queue.empty()) return false;
    entry = std::move(m_queue.front());
    m_queue.pop_front();
    return true;
}

void MultiChannelRequestDispatcher::drain() {
    std::deque<Entry> dropped;
    {
        Synchronized guard(m_lock);
        dropped.swap(m_queue);
    }
    // The references go outside the lock: a channel's destruction may notify us.
}

void MultiChannelRequestDispatcher::runStep() {
    Entry entry{Entry::kData, CS_RCPtr<CS_Channel*>()};
    // The reset comes before the look at the queue. A notice that arrives after it sets the signal
    // again and cuts the wait short; a reset after an empty take() could wipe out that notice and
    // leave its entry waiting for the whole idle time.
    m_wake.reset();
    if (!take(entry)) {
        m_wake.waitTimeout(TimeScale::scaled(kIdleWaitMs));
        if (!take(entry)) return;
    }
    switch (entry.kind) {
        case Entry::kClosing:
            destroyClosingChannel(entry.channel);
            return;
        case Entry::kStop:
            try {
                RCThread::stop(0);
            } catch (...) {
                logError(L"An error occurred while closing a request dispatcher.");
            }
            // Channels still queued are not served; their references go now.
            drain();
            return;
        case Entry::kData:
            serve(entry.channel);
            return;
    }
}

void MultiChannelRequestDispatcher::destroyClosingChannel(const CS_RCPtr<CS_Channel*>& channel) {
    try {
        CS_RCPtr<CS_ComponentNode*> root = channel->getRoot();
        if (CS_Component* component = dynamic_cast<CS_Component*>(root.get())) component->destroyChannel(channel);
    } catch (...) {
        logError(L"An error occurred in a request dispatcher while closing a channel.");
    }
}

void MultiChannelRequestDispatcher::serve(const CS_RCPtr<CS_Channel*>& channel) {
    bool reading = false;
    try {
        const uint32_t readTimeout = TimeScale::scaled(kReadSideTimeoutMs);
        while (!isStopRequested()) {
            if (!channel->startReading(readTimeout)) {
                channel->endReading();
                continue;
            }
            // True just while a read hold is open. It is cleared ahead of each endReading(), so if
            // that call throws, the handler below does not end the same hold twice.
            reading = true;
            if (channel->available() <= 0) {
                reading = false;
                channel->endReading();
                break;
            }
            {
                // The inner scope destroys the request before the read hold on its channel ends.
                CS_InRequest request(channel);
                dispatchRequest(request);
            }
            reading = false;
            channel->endReading();
        }
    } catch (...) {
        logError(L"An error occurred in a request dispatcher.");
        if (reading) {
            try {
                channel->endReading();
            } catch (...) {
            }
        }
    }
    try {
        // A handler may have left a write hold on this thread.
        channel->endWriting();
    } catch (...) {
    }
}

}  // namespace veltrane

/*
 * Turns notices from channels and the connection into events for the main thread. Each notice
 * packs what it needs into a record and hands it to post, which passes it to the main thread's
 * hand-over. CS_ChannelProcessorMAC works the events off and reports back through m_current,
 * m_takeover and m_closed. m_lock guards m_current and the link to the next connection listener.
 */
#include "CS_ChannelProcessorSDL.h"

#include "CS_Channel.h"
#include "CS_ChannelListenerRegistry.h"
#include "CS_Component.h"
#include "CS_Connection.h"
#include "Synchronized.h"
#include "TimeScale.h"

CS_ChannelProcessorSDL::CS_ChannelProcessorSDL() {
    m_closed.reset();
    CS_ChannelListenerRegistry::add(static_cast<CS_ChannelListener*>(this));
}

CS_ChannelProcessorSDL::~CS_ChannelProcessorSDL() {
    CS_ChannelListenerRegistry::remove(static_cast<CS_ChannelListener*>(this));
    join();
}

bool CS_ChannelProcessorSDL::start() {
    m_startSignal.reset(new Signal());
    m_startSignal->reset();
    if (!CS_Thread::start()) {
        m_startSignal.reset();
        return false;
    }
    // Waiting for run's signal before the join means that true is answered only after the thread
    // has really run.
    m_startSignal->wait();
    // run has nothing left to do; the signal goes once its thread is gone.
    join();
    m_startSignal.reset();
    return true;
}

void CS_ChannelProcessorSDL::run() {
    if (m_startSignal) m_startSignal->set();
}

void CS_ChannelProcessorSDL::attach(const CS_RCPtr<CS_Connection*>& connection) {
    CS_RCPtr<CS_Connection*> held = connection;
    if (!held) return;
    Synchronized guard(m_lock);
    if (m_attached || m_next != nullptr) return;
    m_attached = true;
    // The exchange happens under m_lock, so a notice on another thread that wants m_next waits
    // until it is stored.
    m_next = held->setConnectionListener(static_cast<CS_ConnectionListener*>(this));
}

CS_Channel* CS_ChannelProcessorSDL::getCurrentChannel() {
    Synchronized guard(m_lock);
    return m_current;
}

// The caller gives the record up whatever the answer: the event's handler frees it after a
// successful post, this method otherwise.
bool CS_ChannelProcessorSDL::post(int32_t code, CS_ChannelEventRecord* record) {
    CS_MainThreadHandOver* handOver = CS_MainThreadHandOver::get();
    bool posted = false;
    if (handOver != nullptr) {
        CS_ChannelEvent event;
        event.code = code;
        event.processor = this;
        event.record = record;
        try {
            posted = handOver->postChannelEvent(event);
        } catch (...) {
            posted = false;
        }
    }
    if (!posted) delete record;
    return posted;
}

int32_t CS_ChannelProcessorSDL::dataAvailable(CS_Channel* channel, int32_t) {
    try {
        if (channel == nullptr) return 0;
        {
            // The running batch reads until nothing is left.
            Synchronized guard(m_lock);
            // Skipping the post loses no data: after clearing m_current the main thread looks for
            // input once more and posts again if there is some.
            if (m_current == channel) return 0;
        }
        DispatchRecord* record = new DispatchRecord();
        record->channel = channel;
        if (!record->channel) {
            delete record;
            return 0;
        }
        post(kDispatchEvent, record);
    } catch (...) {
    }
    return 0;
}

bool CS_ChannelProcessorSDL::channelClosing(CS_Channel* channel) {
    if (channel == nullptr) return false;
    try {
        ClosingRecord* record = new ClosingRecord();
        record->channel = channel;
        CS_RCPtr<CS_ComponentNode*> root = channel->getRoot();
        record->root = dynamic_cast<CS_Component*>(root.get());
        post(kChannelClosingEvent, record);
    } catch (...) {
    }
    return true;
}

void CS_ChannelProcessorSDL::connectionOpened(const CS_RCPtr<CS_Connection*>& connection) {
    CS_ConnectionListener* next = nullptr;
    {
        Synchronized guard(m_lock);
        next = m_next;
    }
    if (next != nullptr) next->connectionOpened(connection);
}

void CS_ChannelProcessorSDL::connectionClosed(const CS_RCPtr<CS_Connection*>& connection) {
    // Reset before the post, because the main thread may set the signal as soon as the event is
    // queued.
    m_takeover.reset();
    try {
        ConnectionRecord* record = new ConnectionRecord();
        record->connection = connection;
        record->takeover = &m_takeover;
        if (post(kConnectionClosedEvent, record))
            m_takeover.waitTimeout(veltrane::TimeScale::scaled(kTakeoverTimeoutMs));
    } catch (...) {
    }
    CS_ConnectionListener* next = nullptr;
    {
        Synchronized guard(m_lock);
        next = m_next;
        // Taken and cleared in one locked step, so a repeated close notice does not reach the next
        // listener again. The call itself is made outside the lock, which the main thread needs
        // for dispatching.
        m_next = nullptr;
    }
    if (next != nullptr) next->connectionClosed(connection);
}

int CS_ChannelProcessorSDL::waitForClose(uint32_t timeoutMs) { return m_closed.waitTimeout(timeoutMs); }

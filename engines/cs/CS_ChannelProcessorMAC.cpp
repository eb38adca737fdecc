#include "CS_ChannelProcessorMAC.h"

#include "CS_Channel.h"
#include "CS_ChannelProcessorSDL.h"
#include "CS_Component.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"
#include "MACOSXUtil.h"
#include "Synchronized.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kFrameFlags = 0x40000008;
const wchar_t* const kFrame = L"Stack Trace: CS_ChannelProcessorMAC::processEvent()";

// Bytes left to read, asked only when the read side can be had at once: a
// reader holding it reads until nothing is left anyway.
bool hasInputNow(const CS_RCPtr<CS_Channel*>& channel) {
    if (!channel->startReading(0)) return false;
    int32_t n = 0;
    try {
        n = channel->available();
    } catch (...) {
        n = 0;
    }
    channel->endReading();
    return n > 0;
}

}  // namespace

void CS_ChannelProcessorMAC::processEvent(CS_ChannelProcessorSDL* processor, const CS_ChannelEvent& event) {
    if (processor == nullptr) {
        delete event.record;
        return;
    }
    try {
        switch (event.code) {
            case CS_ChannelProcessorSDL::kDispatchEvent:
                dispatch(processor, event.record);
                return;
            case CS_ChannelProcessorSDL::kChannelClosingEvent:
                closeChannel(event.record);
                return;
            case CS_ChannelProcessorSDL::kConnectionClosedEvent:
                closeConnection(processor, event.record);
                return;
            case CS_ChannelProcessorSDL::kClosedEvent:
                delete event.record;
                processor->m_closed.set();
                return;
            default:
                delete event.record;
                return;
        }
    } catch (...) {
    }
}

void CS_ChannelProcessorMAC::dispatch(CS_ChannelProcessorSDL* processor, CS_ChannelEventRecord* record) {
    CS_ChannelProcessorSDL::DispatchRecord* dispatch =
        dynamic_cast<CS_ChannelProcessorSDL::DispatchRecord*>(record);
    CS_RCPtr<CS_Channel*> channel;
    if (dispatch != nullptr) channel = dispatch->channel;
    bool current = false;
    bool reading = false;
    bool reposted = false;
    try {
        if (!channel) csfail::raise(CS_ERR_INVALID_STATE, CS_ProgramMonitor::getProcessMonitor());
        {
            Synchronized guard(processor->m_lock);
            // The main thread handles one event at a time: a second current
            // channel means the processor is driven from two threads.
            if (processor->m_current != nullptr)
                csfail::raise(CS_ERR_INVALID_STATE, csfail::monitorOf(channel));
            processor->m_current = channel.get();
            current = true;
        }
        const uint64_t start = GetTickCount();
        const uint32_t readTimeout = veltrane::TimeScale::scaled(CS_ChannelProcessorSDL::kReadSideTimeoutMs);
        for (;;) {
            if (!channel->getRoot() || channel->available() <= 0) break;
            if (!channel->startReading(readTimeout)) {
                // Never read without the read side; the data waits for the next round.
                reposted = processor->post(CS_ChannelProcessorSDL::kDispatchEvent, record);
                record = nullptr;
                break;
            }
            reading = true;
            try {
                CS_InRequest request(channel);
                dispatchRequest(request);
            } catch (const CS_Exception& e) {
                csfail::report(e.getMonitor());
            }
            reading = false;
            channel->endReading();
            if (GetTickCount() - start < CS_ChannelProcessorSDL::kBatchBudgetMs) continue;
            // The event loop's turn; the rest of the channel's data comes round again.
            reposted = processor->post(CS_ChannelProcessorSDL::kDispatchEvent, record);
            record = nullptr;
            break;
        }
        {
            Synchronized guard(processor->m_lock);
            processor->m_current = nullptr;
            current = false;
        }
        // A notice that came after the last check found the channel current and posted nothing.
        if (record != nullptr && channel->getRoot() && hasInputNow(channel)) {
            reposted = processor->post(CS_ChannelProcessorSDL::kDispatchEvent, record);
            record = nullptr;
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor =
            csfail::caught(CS_ProgramMonitor::getProcessMonitor(), 0x40000009);
        if (current) {
            Synchronized guard(processor->m_lock);
            processor->m_current = nullptr;
        }
        if (reading) {
            try {
                channel->endReading();
            } catch (...) {
            }
        }
        csfail::frame(monitor, kFrameFlags, kFrame);
        csfail::report(monitor);
    }
    (void)reposted;
    delete record;
}

void CS_ChannelProcessorMAC::closeChannel(CS_ChannelEventRecord* record) {
    CS_ChannelProcessorSDL::ClosingRecord* closing =
        dynamic_cast<CS_ChannelProcessorSDL::ClosingRecord*>(record);
    try {
        if (closing != nullptr && closing->root && closing->channel)
            closing->root->destroyChannel(closing->channel);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor =
            csfail::caught(CS_ProgramMonitor::getProcessMonitor(), 0x40000009);
        csfail::frame(monitor, kFrameFlags, kFrame);
        csfail::report(monitor);
    }
    delete record;
}

void CS_ChannelProcessorMAC::closeConnection(CS_ChannelProcessorSDL* processor,
                                             CS_ChannelEventRecord* record) {
    CS_ChannelProcessorSDL::ConnectionRecord* closed =
        dynamic_cast<CS_ChannelProcessorSDL::ConnectionRecord*>(record);
    try {
        if (closed != nullptr) {
            CS_RCPtr<CS_Connection*> connection = closed->connection;
            // Closed first: a host that keeps its end open after a close code
            // would otherwise hold the main thread until it lets go.
            if (connection) CS_Connection::destroy(connection, true);
            if (closed->takeover != nullptr) closed->takeover->set();
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor =
            csfail::caught(CS_ProgramMonitor::getProcessMonitor(), 0x40000009);
        csfail::frame(monitor, kFrameFlags, kFrame);
        csfail::report(monitor);
    }
    delete record;
    // Handled after every event queued before it: the close is then complete.
    processor->post(CS_ChannelProcessorSDL::kClosedEvent, nullptr);
}

// The batches of CS_Bridge: the outbound lock, the batch writer and the batch reader.

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "ByteArrayOutputStream.h"
#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_ChannelConnection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "ChannelWrapperInputStream.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "Signal.h"
#include "Synchronized.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kFrameFlags = 0x40000010;
// The first %d takes the arriving request's number and the second the last one recorded for its
// channel.
const wchar_t* const kSequenceWarning =
    L"WARNING: Request sequence error. The sequence number of this request is %d. The sequence number of the "
    L"last request was %d.";

// Gives an empty string in place of a null message, so the %hs in the catch blocks is not handed a
// null pointer.
const char* messageOf(const Throwable& e) { return e.getMessage() != nullptr ? e.getMessage() : ""; }

}  // namespace

// --- outbound ---------------------------------------------------------------------------------

bool CS_Bridge::ownsOutboundResources() const { return m_outboundOwner.load() == currentThreadSerial(); }

// Takes the write side of the parent channel for the calling thread and records the thread's
// serial as owner. A second call by the owner returns at once without another startWriting, so one
// unlockOutboundResources ends the hold however many calls came before it. The argument is not
// used. Failures return false, with the error left in the monitor.
bool CS_Bridge::lockOutboundResources(int32_t) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        const uint64_t me = currentThreadSerial();
        // Only a thread itself stores its own serial here, so finding it proves that this thread
        // holds the write side.
        if (m_outboundOwner.load() == me) {
            if (!m_outboundChannel) csfail::raise(kErrNoOutboundChannel, monitor);
            return true;
        }
        CS_RCPtr<CS_Channel*> channel = parentChannel();
        if (!channel) csfail::raise(kErrNoOutboundChannel, monitor);
        if (!channel->startWriting(veltrane::TimeScale::scaled(kOutboundTimeoutMs))) csfail::rethrow(monitor);
        // Both fields change only after startWriting has succeeded, so an attempt that times out
        // leaves the present holder's values alone.
        m_outboundChannel = channel;
        m_outboundOwner = me;
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, 9);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::lockOutboundResources ()");
        return false;
    }
}

// Writes the head of an entry. The caller must follow it with the compact length and then the
// bytes, because onRouteRequests reads them in just that order.
void CS_Bridge::writeRoutedHeader(CS_BridgeChannel* channel) {
    // This bridge numbers none of its routed requests.
    m_batchWriter->writeCompactInt(kUnnumbered);
    m_batchWriter->writeCompactInt(channel->getId());
}

// Adds one entry to the batch, sending what waits when the entry would take it past kBatchLimit,
// and sending at once when a normal-sized entry has end set. The caller must hold the outbound
// lock. Nothing is thrown: a failure returns false, with its error in the monitor.
bool CS_Bridge::enqueue(CS_BridgeChannel* channel, const uint8_t* data, int32_t length, bool end) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (channel == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, monitor);
        if (!m_batchStream || !m_batchWriter) {
            csfail::situation(monitor, 0xC, CS_ERR_NULL_ARGUMENT, nullptr);
            return true;
        }
        if (length < 0 || (length > 0 && data == nullptr)) csfail::raise(CS_ERR_NULL_ARGUMENT, monitor);
        const int32_t size = m_batchStream->size();
        // There is nothing to add and nothing waiting, yet with end set flushBuffer still has to
        // run: an earlier batch may have gone out without a flush.
        if (length == 0 && size == 0) {
            if (end && !flushBuffer(true)) csfail::rethrow(monitor);
            return true;
        }
        if (!m_outboundChannel) csfail::raise(kErrNoOutboundChannel, monitor);
        // The sum is made in 64 bits, since a length near 2147483647 plus the waiting size would
        // wrap to a negative int32_t and pass the test.
        if (static_cast<int64_t>(length) + size > kBatchLimit) {
            // The waiting entries leave first, which keeps the order. Sending them also zeroes
            // m_requestCount, so the increment after it counts this entry as the first of the new
            // batch.
            if (!flushBuffer(false)) csfail::rethrow(monitor);
            ++m_requestCount;
            if (length <= kBatchLimit) {
                writeRoutedHeader(channel);
                m_batchWriter->writeCompactInt(length);
                m_batchWriter->write(data, 0, length);
                if (end) {
                    if (!flushBuffer(true)) csfail::rethrow(monitor);
                } else {
                    m_batchWriter->flush();
                }
            } else {
                csfail::frame(monitor, 0xC, L"CS_Bridge::enqueue () - Obsolete condition encountered.");
                csfail::report(monitor);
                // length + 70 below must fit an int32_t: the largest length let through,
                // 2147483577, makes it exactly 2147483647.
                if (length > 0x7FFFFFFF - 70) csfail::raise(CS_ERR_NULL_ARGUMENT, monitor);
                // A batch of its own, in a buffer of its own.
                std::unique_ptr<uint8_t[]> own(new uint8_t[static_cast<size_t>(length) + 70]);
                // The stream now writes into memory that is freed at the end of this block, so
                // both the normal and the failing path must give it m_batchBuffer back before
                // leaving.
                m_batchStream->setBuffer(own.get(), length + 70);
                bool flushed = false;
                try {
                    writeRoutedHeader(channel);
                    m_batchWriter->writeCompactInt(length);
                    m_batchWriter->write(data, 0, length);
                    // The result is kept and not acted on here, so that the stream has its usual
                    // buffer again before a failure is thrown.
                    flushed = flushBuffer(false);
                } catch (...) {
                    m_batchStream->reset();
                    m_batchStream->setBuffer(m_batchBuffer.get(), kBatchBufferSize);
                    throw;
                }
                m_batchStream->reset();
                m_batchStream->setBuffer(m_batchBuffer.get(), kBatchBufferSize);
                if (!flushed) csfail::rethrow(monitor);
            }
        } else {
            // A zero length adds no entry. With end set, the call then only sends what already
            // waits.
            if (length != 0) {
                ++m_requestCount;
                writeRoutedHeader(channel);
                m_batchWriter->writeCompactInt(length);
                m_batchWriter->write(data, 0, length);
            }
            if (end) {
                if (!flushBuffer(true)) csfail::rethrow(monitor);
            } else {
                // Pushes the entry through to m_batchStream, whose size() the next call compares
                // with kBatchLimit.
                m_batchWriter->flush();
            }
        }
        return true;
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kModuleId, monitor);
    } catch (const ::Exception& e) {
        error = monitor;
        csfail::situation(error, 0x4000000A, 11114, L"%hs", messageOf(e));
    } catch (...) {
        error = monitor;
        csfail::situation(error, 9, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
    }
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::enqueue ()");
    return false;
}

// Sends the batch as one request: component and request id, header word, byte count, entry count,
// body. The caller must hold the outbound lock. The batch is emptied on failure too, so its
// entries are not sent a second time; the failure is reported here and returned as false.
bool CS_Bridge::flushBuffer(bool final) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        if (!m_batchStream || !m_batchWriter) csfail::raise(CS_ERR_NULL_ARGUMENT, monitor);
        m_batchWriter->flush();
        const int32_t n = m_batchStream->size();
        // Read once, so that the flag put into the header word and the decision to flush agree
        // even if the setting changes meanwhile.
        const bool deferred = m_deferredFlush.load();
        // An empty batch only to flush what an earlier batch left unflushed.
        if (n == 0 && (m_lastFlushed || !deferred)) return true;
        CS_RCPtr<CS_Channel*> channel = m_outboundChannel;
        if (!channel) csfail::raise(kErrNoOutboundChannel, monitor);
        channel->writeComponent(CS_RCPtr<CS_ComponentNode*>(this), kRouteRequestsRequest);
        int32_t word = m_headerWord;
        // Set in exactly the case in which the flush below is left out.
        if (!final && deferred) word |= kNotFlushedFlag;
        channel->writeInt(word);
        // The byte count goes before the entry count because the reader checks the second against
        // the first.
        channel->writeInt(n);
        channel->writeInt(m_requestCount);
        if (n > 0) channel->write(m_batchStream->getBuffer(), n);
        if (final || !deferred) {
            channel->flush();
            m_lastFlushed = true;
        } else {
            m_lastFlushed = false;
        }
        m_batchStream->reset();
        m_requestCount = 0;
        // Tells unlockOutboundResources that a closing flushBuffer(true) is due.
        m_batchSent = true;
        return true;
    } catch (...) {
        // The missing stream may itself be the reason for being here, hence the test.
        if (m_batchStream) m_batchStream->reset();
        m_requestCount = 0;
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, 0x40000009);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::flushBuffer()");
        csfail::report(error);
        return false;
    }
}

// Ends the calling thread's hold on the outbound channel. A thread that is not the owner gets true
// and changes nothing but the monitor, so the real owner keeps its lock. False means that there
// was no channel, or that the last flush or the release failed.
bool CS_Bridge::unlockOutboundResources() {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool failed = false;
    try {
        CS_RCPtr<CS_Channel*> channel = m_outboundChannel;
        if (!channel) {
            csfail::situation(monitor, 0x4000000A, CS_ERR_NULL_ARGUMENT, nullptr);
            failed = true;
        } else if (m_outboundOwner.load() != currentThreadSerial()) {
            csfail::situation(monitor, 0x4000000C, kErrNotOutboundOwner, nullptr);
            return true;
        } else {
            // The closing call sends whatever still waits, or an empty batch if the last one went
            // out unflushed. A failure is only noted, because the lock has to be given back all
            // the same.
            if (m_batchSent && !flushBuffer(true)) failed = true;
            m_batchSent = false;
            // Cleared before endWriting. Once the write side is free another thread may store its
            // own serial here, and clearing afterwards would wipe that out.
            m_outboundOwner = 0;
            channel->endWriting();
        }
    } catch (...) {
        csfail::caught(monitor, 9);
        failed = true;
    }
    if (failed) csfail::frame(monitor, 0x40000002, L"Failed to unlock outbound resoures.");
    return !failed;
}

// --- inbound ------------------------------------------------------------------------------------

void CS_Bridge::appendPending() {
    // Hands the collected entries over in one piece. m_pending goes to zero even without a
    // channel, so the bytes cannot end up with the channel chosen next.
    if (m_pending > 0 && m_currentChannel) m_currentChannel->appendInput(m_pending, m_scratch.get(), true);
    m_pending = 0;
}

// Makes the channel with this id the current one, creating it if the table has none. The bytes in
// m_scratch belong to the previous channel, so they must be delivered before the switch.
void CS_Bridge::selectChannel(int32_t id) {
    appendPending();
    CS_RCPtr<CS_BridgeChannel*> previous = m_currentChannel;
    CS_RCPtr<CS_BridgeChannel*> found;
    {
        // The lock spans both the lookup and the creation, so nobody else who takes it can come
        // between the two.
        Synchronized guard(m_channels->getLock());
        if (!m_channels->find(id, found) || !found) {
            found = nullptr;
            // Below 1 the bridge would number the channel itself: no id of the peer's.
            if (id > 0) {
                try {
                    found = createChannel(id, m_listenerId.load());
                } catch (...) {
                    found = nullptr;
                }
            }
            if (!found) csfail::situation(getProgramMonitor(), 0x4000000A, kErrChannelNotMade, nullptr);
        }
    }
    m_currentChannel = found;
    // Recorded even when no channel was found. Further entries with the same id then skip this
    // method, and onRouteRequests just looks the id up again.
    m_lastChannelId = id;
    if (previous && found) {
        for (int i = 0; i < 101 && previous->pendingInput() > 0; ++i) {
        }
    }
}

// Collects small entries for one channel in m_scratch, so that several of them cost one
// appendInput. m_currentChannel must be set. With m_pending at 30 and an entry of 20 bytes, the
// bytes land at offset 30 and m_pending becomes 50.
void CS_Bridge::deliver() {
    CS_BridgeChannel* channel = m_currentChannel.get();
    if (m_pending + m_length > kScratchSize) appendPending();
    if (m_length <= kScratchSize) {
        while (m_length > 0) {
            // A read may bring less than was asked for. Both members move with each piece, so a
            // batch broken off here resumes at the right byte.
            int32_t n = m_batchReader->read(m_scratch.get(), m_pending, m_length);
            if (n <= 0) throw IOException("End of file");
            m_pending += n;
            m_length -= n;
        }
        // The bytes stay in m_scratch until the channel changes, room runs out or the batch ends.
        return;
    }
    // An entry larger than m_scratch passes through it in pieces. Offset 0 is free, since such a
    // length makes the test at the top deliver what was pending, whatever its size.
    while (m_length > 0) {
        int32_t n = m_batchReader->read(m_scratch.get(), 0, std::min(m_length, kScratchSize));
        if (n <= 0) throw IOException("End of file");
        m_length -= n;
        channel->appendInput(n, m_scratch.get(), true);
    }
}

// Reads past an entry that has no channel, so that the next entry is found where it starts.
// m_scratch is overwritten from offset 0, hence appendPending first.
void CS_Bridge::dropBytes() {
    appendPending();
    while (m_length > 0) {
        int32_t n = m_batchReader->read(m_scratch.get(), 0, std::min(m_length, kScratchSize));
        if (n <= 0) throw IOException("End of file");
        m_length -= n;
    }
}

void CS_Bridge::skipRestOfBatch() {
    while (m_batchInput->available() > 0) {
        int32_t n =
            m_batchReader->read(m_scratch.get(), 0, std::min(m_batchInput->available(), kScratchSize));
        if (n <= 0) throw IOException("End of file");
    }
}

// Reads one batch: header word, byte count, entry count, then the entries. Progress lives in
// members and in the step bits of m_readerState, so a call that follows a quiet termination goes
// on at the step that was broken off. Any other failure clears that state. The lock is held
// throughout, because the state and m_scratch serve one batch at a time.
void CS_Bridge::onRouteRequests(CS_InRequest& request, int32_t headerWord) {
    std::lock_guard<std::recursive_mutex> inbound(m_inboundMutex);
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error;
    auto done = [this](uint32_t step) { return (m_readerState.load() & step) != 0; };
    // A step is marked only after its value has been stored, so a read that throws is repeated on
    // resumption and not skipped.
    auto mark = [this](uint32_t step) { m_readerState.fetch_or(step); };
    // Once the body's byte count is known, a failure can pass over the rest of
    // the body and leave the channel at the next message.
    bool bounded = false;
    try {
        if (!channel || !m_batchReader || !m_channels || !m_scratch)
            csfail::raise(CS_ERR_INVALID_STATE, monitor);
        // No step bit means a new batch. A resumed one must keep these values, since its earlier
        // bytes have already left the channel.
        if ((m_readerState.load() & kReaderSteps) == 0) {
            m_currentChannel = nullptr;
            m_pending = 0;
            m_headerWordRead = headerWord;
            m_requestsLeft = 0;
            m_sequence = 0;
            m_length = 0;
        }
        if (!done(kStepHeaderWord)) {
            // A nonzero header word counts as already read by the caller; zero means that it has
            // to be read here.
            if (m_headerWordRead == 0) m_headerWordRead = channel->readInt();
            mark(kStepHeaderWord);
        }
        if (!done(kStepByteCount)) {
            int32_t count = channel->readInt();
            if (count < 0 || count > kMaxBatchBytes) csfail::raise(kErrOutOfRange, monitor);
            m_batchInput->setChannel(channel, count);
            mark(kStepByteCount);
        }
        bounded = true;
        if (!done(kStepRequestCount)) {
            int32_t count = channel->readInt();
            // Every entry takes at least one byte of the body.
            if (count < 0 || count > m_batchInput->available()) csfail::raise(kErrOutOfRange, monitor);
            m_requestsLeft = count;
            mark(kStepRequestCount);
        }
        while (m_requestsLeft != 0) {
            if (!done(kStepSequence)) {
                m_sequence = m_batchReader->readCompactInt();
                // Entries that carry nothing pass the length step without setting m_length, so the
                // previous entry's value must not survive.
                m_length = 0;
                mark(kStepSequence);
            }
            // Only these entries have a channel id and a length behind the sequence number; the
            // others consist of the number alone. It is worked out afresh from m_sequence, so it
            // is also right after a resumption.
            const bool carries = m_sequence > 0 || m_sequence == kUnnumbered;
            if (!done(kStepChannelId)) {
                if (carries) {
                    int32_t id = m_batchReader->readCompactInt();
                    if (id != m_lastChannelId.load()) selectChannel(id);
                }
                mark(kStepChannelId);
            }
            if (!done(kStepLength)) {
                if (carries) {
                    int32_t length = m_batchReader->readCompactInt();
                    if (length < 0 || length > m_batchInput->available())
                        csfail::raise(kErrOutOfRange, monitor);
                    m_length = length;
                }
                mark(kStepLength);
            }
            // An entry without bytes is finished here, and its sequence number is neither compared
            // nor recorded.
            if (m_length != 0) {
                // If one batch ends on channel 7 and the next begins with 7, m_currentChannel has
                // been cleared but m_lastChannelId still matches, so selectChannel did not run and
                // the channel is looked up here.
                if (!m_currentChannel) {
                    CS_RCPtr<CS_BridgeChannel*> found;
                    if (m_channels->find(m_lastChannelId.load(), found) && found) {
                        m_currentChannel = found;
                    } else {
                        csfail::situation(monitor, 0x40000008, kErrDiscardFailed, nullptr);
                    }
                }
                // This step has its own bit because it records m_sequence as the channel's last
                // number. Repeated after a resumption, it would compare the number with itself and
                // warn.
                if (!done(kStepSequenceCheck)) {
                    if (m_sequence > 0 && m_currentChannel) {
                        int32_t last = m_currentChannel->getLastSequence();
                        // Only a warning: the entry is delivered and its number recorded. After 8,
                        // a 5 is warned about and stored, so a following 6 passes quietly.
                        if (m_sequence <= last) {
                            csfail::frame(monitor, 0x40000008, kSequenceWarning, m_sequence, last);
                            csfail::report(monitor);
                        }
                        m_currentChannel->setLastSequence(m_sequence);
                    }
                    mark(kStepSequenceCheck);
                }
                if (m_currentChannel) {
                    deliver();
                } else {
                    dropBytes();
                }
            }
            // Only the bits of a single entry are cleared. Those of the batch's head stay set, or
            // a resumed batch would read its counts again out of the body.
            m_readerState.fetch_and(~(kStepChannelId | kStepSequenceCheck | kStepLength | kStepSequence));
            --m_requestsLeft;
        }
        // The last channel's collected bytes are still in m_scratch.
        appendPending();
        if (m_batchInput->available() > 0) {
            csfail::situation(monitor, 0x4000000A, kErrBytesLeft, nullptr);
            // Left unread they would be taken for the next request.
            skipRestOfBatch();
        }
        m_readerState = 0;
        m_batchInput->setChannel(CS_RCPtr<CS_Channel*>(), 0);
        m_currentChannel = nullptr;
        return;
    } catch (const CS_Exception& e) {
        error = e.record(0x4000000A, kModuleId, monitor);
    } catch (const veltrane::Exception& e) {
        // The connection is going away: the batch resumes where it stopped.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = monitor;
    } catch (const ::Exception& e) {
        error = monitor;
        csfail::situation(error, 0x40000028, 11114, L"%hs", messageOf(e));
    } catch (...) {
        error = monitor;
        csfail::situation(error, 0x40000009, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
    }
    // Bytes collected but not yet appended are dropped, and the cleared state makes the next call
    // start a new batch.
    m_pending = 0;
    m_currentChannel = nullptr;
    m_readerState = 0;
    bool aligned = false;
    if (bounded) {
        try {
            skipRestOfBatch();
            aligned = true;
        } catch (...) {
            // aligned stays false when the skipping fails as well, so the error is thrown on
            // below.
            csfail::caught(error, 0x40000009);
        }
    }
    m_batchInput->setChannel(CS_RCPtr<CS_Channel*>(), 0);
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::onRouteRequests ()");
    // Where the batch's end is unknown the connection's recovery has to find it.
    if (!aligned) csfail::rethrow(error);
    csfail::report(error);
}

// Climbs to the nearest CS_ChannelConnection. If there is none, the topmost ancestor is returned,
// so callers have to cast and test the result; null means that the bridge has no parent.
CS_RCPtr<CS_Component*> CS_Bridge::getConnectionComponent() const {
    CS_RCPtr<CS_Component*> current = getParentComponent();
    while (current) {
        if (dynamic_cast<CS_ChannelConnection*>(current.get()) != nullptr) return current;
        CS_RCPtr<CS_Component*> next = current->getParentComponent();
        if (!next) return current;
        current = next;
    }
    return current;
}

// On a half-duplex connection the waiting thread itself reads and dispatches incoming requests
// until dataSignal is set; in other modes it returns at once. A timeoutMs of 0xFFFFFFFF sets no
// limit. Errors are thrown on after the read side has been given back.
void CS_Bridge::ifOneWayConnectionProcessSomeRequests(Signal& dataSignal, uint32_t timeoutMs) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_Channel*> channel;
    bool reading = false;
    bool heldBefore = false;
    try {
        CS_RCPtr<CS_Component*> parent = getConnectionComponent();
        if (!parent) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        CS_ChannelConnection* connection = dynamic_cast<CS_ChannelConnection*>(parent.get());
        if (connection == nullptr || connection->getMode() != CS_ChannelConnection::kHalfDuplex) return;
        channel = parent->getChannel(true);
        if (!channel) csfail::raise(kErrNoOutboundChannel, monitor);
        CS_ConnectionChannel* connectionChannel = dynamic_cast<CS_ConnectionChannel*>(channel.get());
        // Asked before startReading, since afterwards the caller would hold the read side in any
        // case.
        heldBefore = connectionChannel != nullptr && connectionChannel->readSideHeldByCaller();
        // Reading without the read side would race its holder.
        if (!channel->startReading(veltrane::TimeScale::scaled(kOutboundTimeoutMs))) csfail::rethrow(monitor);
        reading = true;
        const auto start = std::chrono::steady_clock::now();
        uint32_t pauseMs = 1;
        while (dataSignal.waitTimeout(0) != 0) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (timeoutMs != 0xFFFFFFFFu && elapsed.count() > static_cast<int64_t>(timeoutMs))
                csfail::raise(kErrTimeout, monitor);
            if (connection->isClosed()) csfail::raise(11018, monitor);
            if (channel->available() <= 0) {
                // Waiting for input: the reply's batch comes this way; the end
                // of the stream ends the wait at once.
                // On a socket the wait ends when input comes: it may use what is
                // left of the caller's time (looking at the connection now and then).
                uint32_t waitMs = pauseMs;
                // With timeoutMs at 250 and 200 ms gone, the wait is min(100, 50) = 50 ms. At 250
                // gone the 0 left is raised to 1, and the next pass finds the time exceeded.
                if (connection->canWaitForInput()) {
                    waitMs = 100;
                    if (timeoutMs != 0xFFFFFFFFu)
                        waitMs = static_cast<uint32_t>(std::max<int64_t>(
                            1, std::min<int64_t>(waitMs, static_cast<int64_t>(timeoutMs) - elapsed.count())));
                }
                if (connectionChannel != nullptr && connectionChannel->awaitInput(waitMs) < 0)
                    csfail::raise(11018, monitor);
                if (connectionChannel == nullptr)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                // Successive empty passes pause for 1, 2, 4, 8 and then 10 ms; input sets the
                // pause back to 1.
                pauseMs = std::min<uint32_t>(pauseMs * 2, 10);
                continue;
            }
            pauseMs = 1;
            while (channel->available() > 0) {
                CS_InRequest incoming(channel);
                dispatchRequest(incoming);
            }
        }
        // The level taken here goes back at once: nobody else would give it
        // back, and the reader thread would wait for it for ever.
        reading = false;
        // reading is already false here, so a throw from either call does not make the catch block
        // release a second time.
        if (heldBefore) {
            connectionChannel->releaseReadLevel();
        } else {
            channel->endReading();
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, 0x40000009);
        // A failure while giving the read side back is swallowed, so that the first error is the
        // one thrown on.
        if (reading) {
            try {
                CS_ConnectionChannel* connectionChannel = dynamic_cast<CS_ConnectionChannel*>(channel.get());
                if (heldBefore && connectionChannel != nullptr) {
                    connectionChannel->releaseReadLevel();
                } else {
                    channel->endReading();
                }
            } catch (...) {
            }
        }
        csfail::frame(error, kFrameFlags,
                      L"Stack Trace: CS_Bridge::ifOneWayConnectionProcessSomeRequests ()");
        csfail::rethrow(error);
    }
}

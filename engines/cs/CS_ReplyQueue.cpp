/*
 * Pairs replies with the threads that wait for them and passes the channel's read side between the
 * reader thread and the waiter. waitForReply puts its reply in the slot table, sends the request
 * and sleeps; postReply takes the slot out, marks the reply as posted and wakes the sleeper, which
 * claims it in settle. From then on the two threads meet through m_current and m_state, which
 * change only under m_lock. A slot with a null reply is a reservation. The waiter count lets the
 * destructor outlast the callers it cancels.
 */
#include "CS_ReplyQueue.h"

#include <chrono>
#include <string>
#include <vector>

#include "CS_ComponentNode.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "Logger.h"
#include "Signal.h"
#include "TimeScale.h"

using csfail::kFrameworkModule;

namespace {

// Uses the steady clock so that a change of the system time cannot stretch or shorten a hand-over
// deadline.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Read only when a failure is reported: the success path builds no text.
std::wstring classNameOf(const CS_RCPtr<CS_ComponentNode*>& component) {
    const wchar_t* name = component ? component->getLocalClassName() : nullptr;
    return name != nullptr ? name : L"";
}

// The signal a caller on this thread waits on for its reply; made once per thread.
Signal& threadReplySignal() {
    // Shared by all waits this thread makes one after another; waitForReply makes a separate
    // signal for a nested one.
    thread_local Signal signal;
    return signal;
}

}  // namespace

// Any failure here, from the table or the signal, is reported as 3016. With no channel to supply a
// monitor, the process monitor is used.
CS_ReplyQueue::CS_ReplyQueue(CS_ConnectionChannel* channel) : m_channel(channel) {
    try {
        m_replies.reserve(kMapSize);
        m_handOver.reset(new Signal());
    } catch (...) {
        csfail::raise(3016, channel != nullptr ? channel->getProgramMonitor() : csfail::processMonitor());
    }
}

// The caller holds m_lock. The pointer returned is good only until the table next changes, since
// push_back may move the slots and eraseSlot shifts one.
CS_ReplyQueue::Slot* CS_ReplyQueue::findSlot(CS_ComponentNode* component) {
    for (Slot& slot : m_replies) {
        if (slot.component == component) return &slot;
    }
    return nullptr;
}

// True with a null reply means the slot is only reserved, so callers must test both. Without a
// slot the reply argument is left as it was.
bool CS_ReplyQueue::findReply(CS_ComponentNode* component, CS_InRequest*& reply) {
    const Slot* slot = findSlot(component);
    if (slot == nullptr) return false;
    reply = slot->reply;
    return true;
}

// Overwriting the slot is how a caller takes up a reservation. A new slot beyond the reserved room
// makes the vector grow, which can throw; the callers catch that.
void CS_ReplyQueue::putSlot(CS_ComponentNode* component, CS_InRequest* reply) {
    if (Slot* slot = findSlot(component)) {
        slot->reply = reply;
        return;
    }
    m_replies.push_back(Slot{component, reply});
}

// Fills the gap with the last slot, so the order is not kept: erasing A from A, B, C leaves C, B.
// Lookups go by component, so order does not matter.
bool CS_ReplyQueue::eraseSlot(CS_ComponentNode* component) {
    Slot* slot = findSlot(component);
    if (slot == nullptr) return false;
    *slot = m_replies.back();
    m_replies.pop_back();
    return true;
}

CS_ReplyQueue::~CS_ReplyQueue() {
    try {
        std::unique_lock<std::mutex> guard(m_lock);
        // The table is emptied first, so that no reply can be matched to a caller that is being
        // cancelled.
        std::vector<Slot> slots;
        slots.swap(m_replies);
        for (const Slot& slot : slots) {
            // A reservation has no reply and nobody asleep on it. For a real one, end comes before
            // the signal, because the woken caller recognises the cancellation in settle by
            // isEnded.
            if (slot.reply != nullptr) {
                slot.reply->end();
                slot.reply->signalReply();
            }
        }
        // Each cancelled caller still looks at this queue once before it leaves.
        m_waitersLeft.wait(guard, [this] { return m_waiters == 0; });
    } catch (...) {
    }
}

// Returns false for null arguments and when the table cannot grow. The notification wakes a
// postReply that is waiting on this component's reservation.
bool CS_ReplyQueue::add(CS_ComponentNode* component, CS_InRequest* reply) {
    if (component == nullptr || reply == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        putSlot(component, reply);
    } catch (...) {
        return false;
    }
    m_slotChanged.notify_all();
    return true;
}

// Needs no notification: postReply waits for a reservation to be taken up or to vanish, and a new
// one is neither.
bool CS_ReplyQueue::reserve(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    // A caller already waiting for this component keeps its slot.
    if (findSlot(component) != nullptr) return false;
    try {
        putSlot(component, nullptr);
    } catch (...) {
        return false;
    }
    return true;
}

// Wakes postReply, so that a reply already waiting on this reservation fails at once instead of
// using up the hand-over time.
void CS_ReplyQueue::withdraw(CS_ComponentNode* component) {
    if (component == nullptr) return;
    std::lock_guard<std::mutex> guard(m_lock);
    CS_InRequest* registered = nullptr;
    if (findReply(component, registered) && registered == nullptr) {
        eraseSlot(component);
        m_slotChanged.notify_all();
    }
}

// A reservation is not removed and gives false. The tests run left to right, so the slot is erased
// only once a real reply has been found.
bool CS_ReplyQueue::remove(CS_ComponentNode* component, CS_InRequest*& reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    reply = nullptr;
    return component != nullptr && findReply(component, reply) && reply != nullptr && eraseSlot(component);
}

// Takes no lock, as the pointer is set in the constructor and not replaced later.
void CS_ReplyQueue::signalHandOver() { m_handOver->set(); }

bool CS_ReplyQueue::hasSlot(CS_ComponentNode* component) {
    std::lock_guard<std::mutex> guard(m_lock);
    return component != nullptr && findSlot(component) != nullptr;
}

size_t CS_ReplyQueue::getWaitingCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = 0;
    for (const Slot& slot : m_replies) {
        if (slot.reply != nullptr) ++count;
    }
    return count;
}

CS_ReplyQueue::Outcome CS_ReplyQueue::settle(CS_InRequest& reply, CS_ComponentNode* component, int waitResult,
                                             bool holdThroughReply) {
    std::lock_guard<std::mutex> guard(m_lock);
    Outcome outcome;
    // The reader thread has already taken this reply out of the table. The wait result is ignored
    // here, so a reply posted just as the wait timed out is still delivered.
    if (m_current == &reply) {
        if (m_state == HandOver::Posted) {
            // The reader thread has given the read side up; nobody else reads now.
            bool taken = false;
            try {
                if (holdThroughReply) {
                    reply.lock(CS_ConnectionChannel::kNoTimeout);
                    taken = true;
                } else {
                    taken = m_channel->startReading(CS_ConnectionChannel::kNoTimeout);
                }
            } catch (...) {
            }
            m_state = taken ? HandOver::Reading : HandOver::Abandoned;
            outcome = taken ? Outcome::Delivered : Outcome::Lost;
            // A claimed reply wakes the reader thread once, when the caller gives
            // the read side back; a lost one at once.
            if (!taken) m_handOver->set();
        } else {
            // The reader thread gave up at its deadline and left m_current set for this late
            // caller, who clears the hand-over and must not read.
            m_current = nullptr;
            m_state = HandOver::None;
            outcome = Outcome::Abandoned;
        }
    } else if (reply.isEnded()) {
        // The destructor has already taken the slot away, so there is nothing to erase.
        outcome = Outcome::Cancelled;
    } else {
        CS_InRequest* registered = nullptr;
        // A later registration for the same component may have replaced this one; its slot must
        // stay.
        if (findReply(component, registered) && registered == &reply) eraseSlot(component);
        outcome = waitResult == 0 ? Outcome::Lost : Outcome::TimedOut;
    }
    // Kept as the last use of the queue, because the destructor may finish as soon as the count
    // reaches zero and the lock is released.
    if (--m_waiters == 0) m_waitersLeft.notify_all();
    return outcome;
}

// Registers the reply, sends, sleeps and lets settle decide the outcome. Every outcome but
// Delivered is raised inside the try, so that one path below records it, detaches the signal and
// throws again.
void CS_ReplyQueue::waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs,
                                 bool holdThroughReply) {
    // Taken now: a cancelled caller must not touch the queue or its channel again.
    CS_RCPtr<CS_ProgramMonitor*> monitor = m_channel->getProgramMonitor();
    CS_RCPtr<CS_ComponentNode*> component = reply.getTarget();
    const CS_RequestId requestId = request.getRequestId();
    // A wait on this thread inside another one (never in duplex mode, but cheap
    // to allow) gets a signal of its own.
    thread_local bool signalInUse = false;
    std::unique_ptr<Signal> ownSignal;
    const bool reused = !signalInUse;
    if (!reused) ownSignal.reset(new Signal());
    Signal& signal = reused ? threadReplySignal() : *ownSignal;
    if (reused) signalInUse = true;
    // Clears the thread's in-use flag on every way out, exceptions included; otherwise later waits
    // on this thread would each make a new signal.
    struct SignalRelease {
        bool reused;
        ~SignalRelease() {
            if (reused) signalInUse = false;
        }
    } signalRelease{reused};
    bool sending = true;
    // Says whether this call still owes a decrement of m_waiters. Settle makes that decrement
    // itself, so the flag is cleared right after it.
    bool counted = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Has to precede the registration: once the slot is visible, the reader thread may signal
        // the reply at any moment.
        reply.setReplySignal(&signal);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_waiters;
            counted = true;
            bool registered = false;
            if (component) {
                try {
                    putSlot(component.get(), &reply);
                    registered = true;
                } catch (...) {
                }
            }
            // Raised while counted is set, so the cleanup below takes the count back after
            // unwinding has released the lock.
            if (!registered) csfail::raise(3016, monitor);
            m_slotChanged.notify_all();
        }
        // The slot is filled before the flush, so even an immediate reply finds its caller.
        request.flush();
        sending = false;
        request.end();
        int waited = signal.waitTimeout(timeoutMs);
        Outcome outcome = settle(reply, component.get(), waited, holdThroughReply);
        counted = false;
        switch (outcome) {
            case Outcome::Delivered:
                reply.setReplySignal(nullptr);
                return;
            case Outcome::Cancelled:
                veltrane::addError(L"Request %d from a %s component was cancelled.", requestId,
                                   classNameOf(component));
                csfail::rethrow(monitor);
            case Outcome::TimedOut:
            case Outcome::Abandoned:
            case Outcome::Lost:
                csfail::raise(11126, monitor);
        }
    } catch (const CS_Exception& e) {
        error = e.record(0x40000002, kFrameworkModule, monitor);
    } catch (...) {
        error = monitor;
        csfail::situation(error, 0x00000009, 3012, nullptr);
    }
    // Runs only for failures before settle, such as a failed flush. After settle the queue may
    // already be gone, so this block must be skipped then.
    if (counted) {
        std::lock_guard<std::mutex> guard(m_lock);
        CS_InRequest* registered = nullptr;
        if (component && findReply(component.get(), registered) && registered == &reply)
            eraseSlot(component.get());
        if (--m_waiters == 0) m_waitersLeft.notify_all();
    }
    // The signal belongs to this thread or this call, so the reply must not keep pointing to it.
    reply.setReplySignal(nullptr);
    const std::wstring name = classNameOf(component);
    if (sending) {
        veltrane::addDebug(L"Failed to send request %d from a %s component.", requestId, name);
    } else {
        veltrane::addDebug(L"Failed to receive a response to request %d from a %s component.", requestId,
                           name);
    }
    csfail::rethrow(error);
}

void CS_ReplyQueue::postReply(CS_InRequest& incoming) {
    CS_RCPtr<CS_ComponentNode*> target = incoming.getTarget();
    // The caller reads the body: this thread gives the read side up meanwhile.
    const int32_t levels = m_channel->releaseReadSide();
    // The release above returns the levels given up, and the same number is taken back later. This
    // flag tells the failure path whether that has already happened.
    bool readSideBack = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_InRequest* reply = nullptr;
        CS_RequestId answered = -1;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            if (target) {
                // The request has begun to leave, but its caller has not come to wait yet.
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::milliseconds(
                                       veltrane::TimeScale::scaled(CS_ConnectionChannel::kHandOverTimeoutMs));
                // Waits only while the slot is reserved: with no slot, or a registered reply, the
                // test holds at once. The lock is free during the wait, so the caller can
                // register.
                m_slotChanged.wait_until(guard, until, [&] {
                    CS_InRequest* registered = nullptr;
                    return !findReply(target.get(), registered) || registered != nullptr;
                });
            }
            // A reservation nobody took up stays with its writer, who withdraws it.
            if (target && findReply(target.get(), reply) && reply != nullptr && eraseSlot(target.get())) {
                // Copied now, as the caller may destroy its reply once it has been woken; later
                // code only compares the pointer.
                answered = reply->getAnsweredRequestId();
                // Clears a wake-up left from an earlier hand-over. Doing it under the lock and
                // before the caller is woken means it cannot wipe out the signal for this one.
                m_handOver->reset();
                reply->setCompletionSignal(m_handOver.get());
                m_current = reply;
                m_state = HandOver::Posted;
                reply->signalReply();
            } else {
                reply = nullptr;
            }
        }
        if (reply == nullptr) {
            if (target) {
                veltrane::addError(
                    L"The %s component is no longer waiting for the reply to a request it sent.",
                    classNameOf(target));
            } else {
                veltrane::addError(L"A component is no longer waiting for a reply to a request it sent.");
            }
            csfail::rethrow(m_channel->getProgramMonitor());
        }
        // One deadline covers both the claim and the return of the read side. With 10 s allowed
        // and the wait over after 4 s, retakeReadSide gets the remaining 6 s.
        const int64_t deadline =
            steadyMs() + veltrane::TimeScale::scaled(CS_ConnectionChannel::kHandOverTimeoutMs);
        bool claimed = false;
        for (;;) {
            int64_t left = deadline - steadyMs();
            if (left > 0) m_handOver->waitTimeout(static_cast<uint32_t>(left));
            std::lock_guard<std::mutex> guard(m_lock);
            // Still unclaimed. Past the deadline it is marked abandoned with m_current left in
            // place, which is how settle recognises a caller that comes too late.
            if (m_current == reply && m_state == HandOver::Posted) {
                if (steadyMs() >= deadline) {
                    m_state = HandOver::Abandoned;
                    break;
                }
                // Woken by something else; the claim sets the signal again under this lock.
                m_handOver->reset();
                continue;
            }
            // The caller has answered: Reading means it took the read side, anything else that its
            // claim failed. If m_current no longer matches, a late caller has cleared it and
            // claimed stays false.
            if (m_current == reply) {
                claimed = m_state == HandOver::Reading;
                m_current = nullptr;
                m_state = HandOver::None;
            }
            break;
        }
        // The caller gives the read side back when it has read the body.
        int64_t left = deadline - steadyMs();
        if (claimed && m_channel->retakeReadSide(levels, left > 0 ? static_cast<uint32_t>(left) : 0)) {
            readSideBack = true;
            // The incoming request is ended only after this thread holds the read side again.
            incoming.end();
            return;
        }
        const std::wstring name = classNameOf(target);
        veltrane::addError(L"The %s component failed to process the response to request %d.",
                           name.empty() ? std::wstring(L"Unknown") : name, answered);
        // Throws into the handlers just below, which record the failure before the read side is
        // taken back.
        csfail::rethrow(m_channel->getProgramMonitor());
    } catch (const CS_Exception& e) {
        error = e.record(0x4000000A, kFrameworkModule, m_channel->getProgramMonitor());
    } catch (...) {
        error = m_channel->getProgramMonitor();
        csfail::situation(error, 0x00000009, 3012, nullptr);
    }
    // Whatever failed, this thread reads on only once nobody else does.
    if (!readSideBack) {
        m_channel->retakeReadSide(levels,
                                  veltrane::TimeScale::scaled(CS_ConnectionChannel::kReadSideTimeoutMs));
    }
    veltrane::addDebug(L"Failed to process the response to a request that was sent by a %s component.",
                       classNameOf(target));
    csfail::rethrow(error);
}

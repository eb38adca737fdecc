/*
 * Matches answers that arrive as separate requests to the callers waiting for them. The
 * constructor gets a number from the manager and writes it into the outgoing request; end sends
 * that request and wait blocks on m_answer. onReply reads the number back, takes the request out
 * of the map, lets it read the body and sets the signal, while cancelAll wakes the waiters with
 * the cancelled flag set. Since remove hands a registered request out once, either an answer or
 * cancelAll gets it, not both.
 */
#include "SyncRequest.h"

#include <new>

#include "CS_Channel.h"
#include "CS_ComponentNode.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "Signal.h"
#include "Synchronized.h"
#include "VeltraneException.h"

namespace veltrane {

// --- the request ----------------------------------------------------------------

SyncRequest::SyncRequest(const CS_RCPtr<CS_ComponentNode*>& component, CS_RequestId requestId,
                         uint32_t timeoutMs) {
    // The manager takes a reference while this object is still being made. Hold
    // one of our own, so that giving the manager's back on failure cannot delete it.
    addRef();
    Manager* manager = nullptr;
    bool added = false;
    try {
        if (!component) throw Exception(L"Component is null.");
        manager = component->getSyncRequestManager();
        if (manager == nullptr) throw Exception(L"SyncRequest::Manager is null.");
        m_answer.reset(new Signal());
        m_answer->reset();
        try {
            m_request.reset(new CS_OutRequest(component, requestId, timeoutMs));
        } catch (const std::bad_alloc&) {
            throw Exception(3016, nullptr);
        }
        m_manager = manager;
        // The number exists only once add has returned, so registering has to come before the
        // write that makes it the first argument.
        m_number = manager->add(this);
        added = true;
        m_request->getChannel()->writeInt(static_cast<int32_t>(m_number));
    } catch (...) {
        m_answer.reset();
        m_request.reset();
        // Only a number that add returned is given back; before that m_number is still 0.
        if (added) manager->remove(m_number);
        m_manager = nullptr;
        throw Exception(L"Failed to construct request %d.", requestId);
    }
    release();
}

SyncRequest::~SyncRequest() {
    m_manager = nullptr;
    m_cancelled = true;
    m_answer.reset();
    // Never sent: its destructor takes the bytes back and reports it.
    m_request.reset();
}

void SyncRequest::end() {
    Synchronized guard(m_lock);
    // After the first completed call m_request is empty, so another one sends nothing.
    if (!m_request) return;
    m_request->flush();
    m_request->end();
    m_request.reset();
}

int SyncRequest::wait(uint32_t timeoutMs) {
    int result = m_answer->waitTimeout(timeoutMs);
    // Checked before the result: cancel also sets the signal, so waitTimeout alone would report a
    // cancelled request as answered.
    if (isCancelled()) throw Exception(L"Request cancelled.");
    return result == 0 ? 0 : 258;
}

void SyncRequest::cancel() {
    Synchronized guard(m_lock);
    // The flag goes first, so that a waiter woken by complete sees it. complete takes m_lock again
    // on this thread, so the lock has to be re-entrant.
    m_cancelled = true;
    complete();
}

void SyncRequest::complete() {
    Synchronized guard(m_lock);
    if (m_answer) m_answer->set();
}

bool SyncRequest::isCancelled() const {
    Synchronized guard(m_lock);
    return m_cancelled;
}

CS_RCPtr<CS_Channel*> SyncRequest::getChannel() const {
    Synchronized guard(m_lock);
    return m_request ? m_request->getChannel() : CS_RCPtr<CS_Channel*>();
}

// --- the manager ------------------------------------------------------------------

SyncRequest::Manager::Manager() : m_requests(20), m_ids(new CS_IdManager()) {}

SyncRequest::Manager::~Manager() = default;

uint32_t SyncRequest::Manager::add(SyncRequest* request) {
    try {
        uint32_t number = m_ids->allocate();
        if (number == 0) throw Exception(L"Failed to create ID.");
        CS_RCPtr<SyncRequest*> held(request);
        if (!held || !m_requests.insert(number, held)) {
            // A number that did not get into the map is freed at once, since remove would not find
            // it later.
            m_ids->free(number);
            throw Exception(L"Failed to add request to the request manager's map.");
        }
        return number;
    } catch (...) {
        throw Exception(L"Failed to add request to request manager.");
    }
}

CS_RCPtr<SyncRequest*> SyncRequest::Manager::remove(uint32_t number) {
    CS_RCPtr<SyncRequest*> request;
    // An unknown number is not freed: it may never have been allocated, or may have been freed
    // with its request already.
    if (m_requests.remove(number, request)) m_ids->free(number);
    return request;
}

void SyncRequest::Manager::onReply(CS_InRequest& answer, BodyReader skipBody) {
    try {
        CS_RCPtr<CS_Channel*> channel = answer.getChannel();
        if (!channel) throw Exception(L"Request %d was not found.", 0);
        uint32_t number = static_cast<uint32_t>(channel->readInt());
        // Removed before it is read, so that an answer completes a request at most once.
        CS_RCPtr<SyncRequest*> request = remove(number);
        if (!request) {
            // Nobody reads this body: skip it, or the next header would be read
            // from its bytes.
            if (skipBody != nullptr) skipBody(answer);
            throw Exception(L"Request %d was not found.", static_cast<int32_t>(number));
        }
        try {
            request->readReply(answer);
        } catch (...) {
            // The waiter must wake even when the answer could not be read.
            try {
                answer.end();
            } catch (...) {
            }
            request->complete();
            throw;
        }
        answer.end();
        request->complete();
    } catch (...) {
        throw Exception(L"Failed to read the response to a request.");
    }
}

void SyncRequest::Manager::cancelAll() {
    TObjectMapKeys<uint32_t, CS_RCPtr<SyncRequest*>> numbers(m_requests);
    for (uint32_t number : numbers) {
        CS_RCPtr<SyncRequest*> request = remove(number);
        // A request that an answer has already taken out comes back empty and is not cancelled as
        // well.
        if (request) request->cancel();
    }
}

}  // namespace veltrane

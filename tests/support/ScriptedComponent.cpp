/*
 * Routes each incoming request to the handler scripted for its id, or to the base class when there
 * is none, and then records the id. One mutex guards handlers and recorded ids, and each recording
 * wakes the threads in waitForRequests.
 */
#include "ScriptedComponent.h"

#include <chrono>

#include "CS_InRequest.h"

namespace zvtest {

ScriptedComponent::ScriptedComponent(const wchar_t* name)
    : m_name(name != nullptr ? name : L"Test::Scripted") {}

CS_RCPtr<ScriptedComponent*> ScriptedComponent::attach(const CS_RCPtr<CS_Component*>& parent, int32_t id,
                                                       const wchar_t* name) {
    CS_RCPtr<ScriptedComponent*> component(new ScriptedComponent(name));
    component->onCreate(parent, id, component->m_name.c_str(), component->m_name.c_str(), nullptr);
    component->initialize();
    return component;
}

void ScriptedComponent::onRequest(CS_RequestId id, Handler handler) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handlers[id] = std::move(handler);
}

std::vector<CS_RequestId> ScriptedComponent::receivedIds() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_received;
}

// Requests recorded before the call count too, so a count already reached returns true without
// waiting.
bool ScriptedComponent::waitForRequests(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count; });
}

void ScriptedComponent::processRequest(CS_InRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_handlers.find(request.getRequestId());
        // Copied so that the handler runs without the lock and may itself call onRequest or
        // receivedIds.
        if (it != m_handlers.end()) handler = it->second;
    }
    // Records the id on every way out, even when a handler throws, so a waiter wakes only after
    // the handling is over.
    struct Count {
        ScriptedComponent& self;
        CS_RequestId id;
        ~Count() {
            {
                std::lock_guard<std::mutex> guard(self.m_mutex);
                self.m_received.push_back(id);
            }
            self.m_arrived.notify_all();
        }
    } count{*this, request.getRequestId()};
    if (!handler) {
        CS_Component::processRequest(request);
        return;
    }
    handler(request);
    // A handler may have ended the request itself.
    if (!request.isEnded()) request.end();
}

}  // namespace zvtest

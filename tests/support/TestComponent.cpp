/*
 * Provides a scriptable tree node whose requests run handlers set by the test. Children are held
 * by counted references and point back through a bare parent pointer, which is cleared when a
 * child is removed or replaced or its parent is destroyed. Channel and class version lookups start
 * at the node and climb until one has its own. Each node guards its state with its own mutex and
 * releases it before calling a parent or a handler.
 */
#include "TestComponent.h"

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"

namespace zvtest {

namespace {

[[noreturn]] void fail(int id) { throw CS_Exception(id, CS_ProgramMonitor::getProcessMonitor()); }

}  // namespace

TestComponent::TestComponent(const wchar_t* localClassName)
    : m_name(localClassName != nullptr ? localClassName : L"") {}

TestComponent::~TestComponent() {
    std::map<int32_t, CS_RCPtr<TestComponent*>> children;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // The children are moved out under the lock and detached after it is released, so this
        // node's lock is not held while a child's is taken.
        children.swap(m_children);
    }
    for (auto& child : children) {
        CS_RCPtr<TestComponent*> held = child.second;
        // A child still referenced elsewhere outlives this node, so its bare parent pointer must
        // be cleared. It keeps its id.
        if (held) held->setParent(nullptr, held->m_id);
    }
}

void TestComponent::setParent(TestComponent* parent, int32_t id) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_parent = parent;
    m_id = id;
}

CS_RCPtr<TestComponent*> TestComponent::addChild(int32_t id, const wchar_t* localClassName) {
    CS_RCPtr<TestComponent*> child(new TestComponent(localClassName));
    // The parent is set before the child enters the map, so a lookup never finds it unattached.
    child->setParent(this, id);
    CS_RCPtr<TestComponent*> replaced;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        replaced = m_children[id];
        m_children[id] = child;
    }
    // The old child may still be referenced by a test; without this it would go on reaching the
    // channel through this node.
    if (replaced) replaced->setParent(nullptr, id);
    return child;
}

void TestComponent::removeChild(int32_t id) {
    CS_RCPtr<TestComponent*> child;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        auto it = m_children.find(id);
        if (it == m_children.end()) return;
        child = it->second;
        m_children.erase(it);
    }
    if (child) child->setParent(nullptr, id);
}

void TestComponent::setChannel(const CS_RCPtr<CS_Channel*>& channel) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_channel = channel;
}

void TestComponent::setSuspended(bool suspended) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_suspended = suspended;
}

void TestComponent::setClassVersions(const CS_ClassVersionMap& versions) {
    std::unique_ptr<CS_ClassVersionMap> copy(new CS_ClassVersionMap(versions));
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_versions = std::move(copy);
}

void TestComponent::onRequest(CS_RequestId id, Handler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_handlers[id] = std::move(handler);
}

void TestComponent::setDefaultHandler(Handler handler) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_defaultHandler = std::move(handler);
}

std::vector<CS_RequestId> TestComponent::receivedIds() const {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_received;
}

CS_RCPtr<CS_ComponentNode*> TestComponent::getParent() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // A parent that is being destroyed refuses the reference: the answer is empty.
    return CS_RCPtr<CS_ComponentNode*>(m_parent);
}

CS_RCPtr<CS_ComponentNode*> TestComponent::getChild(int32_t id) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto it = m_children.find(id);
    // An unknown id fails with 11068 instead of returning an empty reference.
    if (it == m_children.end() || !it->second) fail(11068);
    return it->second;
}

CS_RCPtr<CS_Channel*> TestComponent::getChannel(bool create) {
    CS_RCPtr<CS_ComponentNode*> parent;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // Suspension is checked before the node's own channel, so it also cuts off a root and,
        // through the climb, the nodes below that have no channel of their own.
        if (m_suspended) return CS_RCPtr<CS_Channel*>();
        if (m_channel) return m_channel;
        // The counted reference is taken under the lock and keeps the parent alive during the call
        // made after it.
        parent = CS_RCPtr<CS_ComponentNode*>(m_parent);
    }
    return parent ? parent->getChannel(create) : CS_RCPtr<CS_Channel*>();
}

CS_RCPtr<CS_ProgramMonitor*> TestComponent::getProgramMonitor() {
    return CS_ProgramMonitor::getProcessMonitor();
}

int32_t TestComponent::getDispatchMode(CS_RequestId requestId) { return requestId == CS_REQ_REPLY ? 3 : 2; }

void TestComponent::processRequest(CS_InRequest& request) {
    Handler handler;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // Recorded before the handler is looked up, so a request that then fails with 11113 still
        // shows in receivedIds.
        m_received.push_back(request.getRequestId());
        auto it = m_handlers.find(request.getRequestId());
        handler = it != m_handlers.end() ? it->second : m_defaultHandler;
    }
    if (!handler) fail(11113);
    // Runs on a copy and outside the lock, so a handler can replace itself or take its time
    // without blocking other threads that use this node.
    handler(request);
    if (!request.isEnded()) request.end();
}

veltrane::SyncRequest::Manager* TestComponent::getSyncRequestManager() {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Created on first use and owned by the node, so the returned pointer is valid only while the
    // node lives.
    if (!m_syncRequests) m_syncRequests.reset(new veltrane::SyncRequest::Manager());
    return m_syncRequests.get();
}

bool TestComponent::getClassVersion(const wchar_t* classIdentifier, CS_Version& version) {
    if (classIdentifier == nullptr) fail(3015);
    CS_RCPtr<CS_ComponentNode*> parent;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        // A node with its own map gives the final answer: a class missing there is not looked up
        // in the parent.
        if (m_versions) return m_versions->get(classIdentifier, version);
        parent = CS_RCPtr<CS_ComponentNode*>(m_parent);
    }
    // Reaching the top without finding a map is an error, 11066, not a false result.
    if (!parent) fail(11066);
    return parent->getClassVersion(classIdentifier, version);
}

}  // namespace zvtest

/*
 * Builds a small tree of nodes in which requests can be routed by id and are answered by one
 * shared handler. Parents own their children through counted pointers, while a child refers to its
 * parent by a plain pointer.
 */
#include "FuzzNode.h"

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"

namespace zvtest {

void FuzzNode::endRequest(CS_InRequest& request) { request.end(); }

FuzzNode::FuzzNode(int32_t id, FuzzNode* parent, Handler handler)
    : m_id(id), m_parent(parent), m_handler(handler) {}

// Each level adds children 1 to 3 to every node of the one above: grow(2) makes 3 + 9 = 12 nodes
// below the root.
void FuzzNode::grow(int depth) {
    if (depth == 0) return;
    for (int32_t id = 1; id <= 3; ++id) {
        CS_RCPtr<FuzzNode*> child(new FuzzNode(id, this, m_handler));
        child->grow(depth - 1);
        m_children[id] = child;
    }
}

void FuzzNode::drop() {
    // Children are emptied first, so a node still referenced elsewhere no longer holds a subtree.
    for (auto& child : m_children) child.second->drop();
    m_children.clear();
}

CS_RCPtr<CS_ComponentNode*> FuzzNode::getParent() { return CS_RCPtr<CS_ComponentNode*>(m_parent); }

CS_RCPtr<CS_ComponentNode*> FuzzNode::getChild(int32_t id) {
    auto it = m_children.find(id);
    // An id without a child raises an error instead of returning an empty pointer.
    if (it == m_children.end()) throw CS_Exception(11068, CS_ProgramMonitor::getProcessMonitor());
    return it->second;
}

CS_RCPtr<CS_Channel*> FuzzNode::getChannel(bool) { return CS_RCPtr<CS_Channel*>(); }

CS_RCPtr<CS_ProgramMonitor*> FuzzNode::getProgramMonitor() { return CS_ProgramMonitor::getProcessMonitor(); }

int32_t FuzzNode::getDispatchMode(CS_RequestId id) { return id == CS_REQ_REPLY ? 3 : 2; }

}  // namespace zvtest

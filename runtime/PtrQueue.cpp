/*
 * Keeps pointers in a doubly linked list whose nodes are allocated on each push and deleted on
 * each removal. The pops and remove share unlink, and the predicate methods share findNode, which
 * scans from the head. The head and tail pointers are either both null or both set.
 */
#include "PtrQueue.h"

void PtrQueue::pushFront(void* value) {
    Node* node = new Node{value, m_head, nullptr};
    if (m_head)
        m_head->prev = node;
    else
        m_tail = node;
    m_head = node;
}

void PtrQueue::pushBack(void* value) {
    Node* node = new Node{value, nullptr, m_tail};
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
}

// Only detaches the node; the caller still reads its value and deletes or relinks it. A missing
// neighbour means the node is at that end, so the head or tail pointer moves instead.
void PtrQueue::unlink(Node* node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        m_head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        m_tail = node->prev;
    node->next = node->prev = nullptr;
}

void* PtrQueue::popFront() {
    Node* node = m_head;
    if (!node) return nullptr;
    unlink(node);
    void* value = node->value;
    delete node;
    return value;
}

void* PtrQueue::popBack() {
    Node* node = m_tail;
    if (!node) return nullptr;
    unlink(node);
    void* value = node->value;
    delete node;
    return value;
}

void* PtrQueue::front() const { return m_head ? m_head->value : nullptr; }

void* PtrQueue::back() const { return m_tail ? m_tail->value : nullptr; }

void PtrQueue::clear() {
    // Every node goes, whatever its value: values are not owned here.
    Node* node = m_head;
    while (node) {
        // The link is read before the delete, since the node's memory is gone afterwards.
        Node* next = node->next;
        delete node;
        node = next;
    }
    m_head = m_tail = nullptr;
}

PtrQueue::Node* PtrQueue::findNode(const Predicate& predicate, void* callerValue) const {
    for (Node* node = m_head; node; node = node->next)
        if (predicate.matches(callerValue, node->value)) return node;
    return nullptr;
}

void* PtrQueue::find(const Predicate& predicate, void* callerValue) const {
    Node* node = findNode(predicate, callerValue);
    return node ? node->value : nullptr;
}

void* PtrQueue::remove(const Predicate& predicate, void* callerValue) {
    Node* node = findNode(predicate, callerValue);
    if (!node) return nullptr;
    unlink(node);
    void* value = node->value;
    delete node;
    return value;
}

bool PtrQueue::moveToFront(const Predicate& predicate, void* callerValue) {
    Node* node = findNode(predicate, callerValue);
    if (!node) return false;
    // A node that is not the head has a predecessor, so m_head stays non-null after unlink, and
    // unlink has already moved m_tail if this was the last node.
    if (node != m_head) {
        unlink(node);
        node->next = m_head;
        m_head->prev = node;
        m_head = node;
    }
    return true;
}

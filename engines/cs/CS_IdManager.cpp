/*
 * Hands out numeric ids from an inclusive range and takes freed ones back through a queue, all
 * under one lock. The counter supplies new ids while few freed ones wait; beyond that the oldest
 * freed id is reused. Two sets record which ids are out and which are queued, so allocate and free
 * can refuse duplicates.
 */
#include "CS_IdManager.h"

#include <new>

#include "CS_Exception.h"
#include "CS_ServerServices.h"
#include "Synchronized.h"

CS_IdManager::CS_IdManager() {
    CS_ServerServices* server = CS_ServerServices::get();
    if (server == nullptr) throw CS_Exception(3014, CS_RCPtr<CS_ProgramMonitor*>());
    try {
        server->getIdRange(m_minimum, m_maximum);
    } catch (const std::bad_alloc&) {
        throw CS_Exception(3016, CS_RCPtr<CS_ProgramMonitor*>());
    }
    m_next = m_minimum;
}

CS_IdManager::~CS_IdManager() = default;

uint32_t CS_IdManager::allocate() {
    Synchronized guard(m_lock);
    uint32_t id = 0;
    // With 20 ids queued the counter still supplies the next one; with 21 the oldest is popped,
    // which leaves 20, so the following call uses the counter again.
    if (m_freed.size() <= kReuseThreshold) {
        // Skip ids that are still out or queued: a range moved back over ids
        // already handed out must not hand them out twice.
        while (m_next <= m_maximum) {
            uint32_t candidate = static_cast<uint32_t>(m_next++);
            if (candidate != 0 && m_out.count(candidate) == 0 && m_queued.count(candidate) == 0) {
                id = candidate;
                break;
            }
        }
    }
    if (id == 0 && !m_freed.empty()) {
        // Past the threshold, or the counter has run out while freed ids wait.
        id = m_freed.front();
        m_freed.pop_front();
        m_queued.erase(id);
    }
    if (id != 0) m_out.insert(id);
    return id;
}

void CS_IdManager::free(uint32_t id) {
    Synchronized guard(m_lock);
    if (m_out.erase(id) == 0) return;
    // An id handed out before setRange moved the range is forgotten here, not queued.
    if (id < m_minimum || id > m_maximum) return;
    m_freed.push_back(id);
    m_queued.insert(id);
}

void CS_IdManager::setRange(uint32_t minimum, uint32_t maximum) {
    Synchronized guard(m_lock);
    // With an unchanged minimum the given maximum is ignored too.
    if (minimum == m_minimum) return;
    m_minimum = minimum;
    m_maximum = maximum;
    m_next = minimum;
}

uint32_t CS_IdManager::getMinimum() const {
    Synchronized guard(m_lock);
    return m_minimum;
}

uint32_t CS_IdManager::getMaximum() const {
    Synchronized guard(m_lock);
    return m_maximum;
}

size_t CS_IdManager::getFreedCount() const {
    Synchronized guard(m_lock);
    return m_freed.size();
}

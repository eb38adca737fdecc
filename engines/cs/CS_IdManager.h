#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "Mutex.h"

// Thread-safe allocator of numeric ids in an inclusive range: component ids,
// connection ids, bridge channel ids and correlation numbers. Ids count up from
// the minimum; freed ids are reused oldest first once more than 20 of them wait,
// or when the counter has run out. 0 is never an id.
class CS_IdManager {
public:
    // Freed ids that may wait before the oldest is reused.
    static constexpr size_t kReuseThreshold = 20;

    // Starts with the component server's range (CS_ServerServices); without a
    // component server CS_Exception 3014, without memory 3016.
    CS_IdManager();
    virtual ~CS_IdManager();
    CS_IdManager(const CS_IdManager&) = delete;
    CS_IdManager& operator=(const CS_IdManager&) = delete;

    // The next id, 0 when none is left.
    uint32_t allocate();
    // Gives an allocated id back. An id that is not out (never allocated, or
    // already freed) is ignored, so no id ever has two owners; so is one outside
    // the range.
    void free(uint32_t id);

    // Moves the range when the minimum differs from the current one: the counter
    // restarts at the new minimum. Freed ids already queued stay queued.
    void setRange(uint32_t minimum, uint32_t maximum);
    uint32_t getMinimum() const;
    uint32_t getMaximum() const;
    // Freed ids waiting for reuse.
    size_t getFreedCount() const;

private:
    std::deque<uint32_t> m_freed;
    // Ids handed out and not yet freed, and the ids waiting in m_freed.
    std::unordered_set<uint32_t> m_out;
    std::unordered_set<uint32_t> m_queued;
    // 64 bits so that a range ending at 0xFFFFFFFF cannot wrap.
    uint64_t m_next = 0;
    uint32_t m_minimum = 0;
    uint32_t m_maximum = 0;
    mutable CriticalSection m_lock;
};

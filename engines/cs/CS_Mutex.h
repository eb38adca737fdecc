#pragma once

#include <cstdint>
#include <memory>

class TimedMutex;

// Owns the timed recursive mutex of a channel's writers.
class CS_Mutex {
public:
    CS_Mutex();
    virtual ~CS_Mutex();
    CS_Mutex(const CS_Mutex&) = delete;
    CS_Mutex& operator=(const CS_Mutex&) = delete;

    // 0 when taken, 258 when timeoutMs ran out first.
    int lock(uint32_t timeoutMs);
    // Gives up one level; false when the caller does not hold the mutex.
    bool unlock();
    // True when the calling thread holds at least one level.
    bool isHeldByCaller() const;

private:
    std::unique_ptr<TimedMutex> m_mutex;
};

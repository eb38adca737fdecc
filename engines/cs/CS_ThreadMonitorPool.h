#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Mutex.h"
#include "WideFormat.h"

class CS_ThreadMonitor;
class CS_GhostMonitor;

// The process's thread monitors, one per thread that records, reused once a
// thread has detached. Holds the severity and category masks and writes the
// monitors' own failure lines to the client log.
class CS_ThreadMonitorPool {
public:
    CS_ThreadMonitorPool();
    virtual ~CS_ThreadMonitorPool();
    CS_ThreadMonitorPool(const CS_ThreadMonitorPool&) = delete;
    CS_ThreadMonitorPool& operator=(const CS_ThreadMonitorPool&) = delete;

    // False when it succeeded.
    bool initialize(uint32_t severityMask, uint32_t categoryMask);
    // The calling thread's monitor, made or claimed on first use; the ghost
    // monitor when none can be had.
    CS_ThreadMonitor* getMonitor();
    // Frees the calling thread's monitor for reuse (its last error stays).
    void onThreadDetach();

    // "Error: %d " with the code, the formatted text and a line end, when both
    // tests pass and the line fits in 1022 characters.
    template <class... A>
    void outputDebugMessage(uint32_t flags, uint32_t module, int code, const wchar_t* format, const A&... a) {
        outputDebugMessageArgs(flags, module, code, format, veltrane::makeFormatArgs(a...));
    }
    void outputDebugMessageArgs(uint32_t flags, uint32_t module, int code, const wchar_t* format,
                                veltrane::FormatArgs args);

    bool severityTest(uint32_t flags) const { return severityTest(flags, getSeverityMask()); }
    bool categoryTest(uint32_t module) const { return categoryTest(module, getCategoryMask()); }
    static bool severityTest(uint32_t flags, uint32_t mask);
    static bool categoryTest(uint32_t module, uint32_t mask);

    uint32_t getSeverityMask() const { return severityMask_.load(std::memory_order_relaxed); }
    uint32_t getCategoryMask() const { return categoryMask_.load(std::memory_order_relaxed); }
    void setSeverityMask(uint32_t mask) { severityMask_.store(mask, std::memory_order_relaxed); }
    void setCategoryMask(uint32_t mask) { categoryMask_.store(mask, std::memory_order_relaxed); }

    // Monitors in the table (for tests and diagnostics).
    size_t monitorCount() const;

private:
    std::vector<std::unique_ptr<CS_ThreadMonitor>> table_;
    size_t capacity_ = 0;
    bool hasTable_ = false;
    std::unique_ptr<CS_GhostMonitor> ghost_;
    std::atomic<uint32_t> severityMask_{11};
    std::atomic<uint32_t> categoryMask_{0xFFFFFFFFu};
    std::unique_ptr<Mutex> lock_;
};

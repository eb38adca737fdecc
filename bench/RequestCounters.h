/*
 * Replaces the global allocation operators so that the operator new forms add one to a
 * process-wide atomic count before they go to malloc or aligned_alloc, while the operator delete
 * forms pass the pointer to free and count nothing. RequestCounters remembers that count and the
 * context-switch totals in start(); finish() subtracts them from fresh readings, divides by the
 * iterations and stores three averages in the benchmark state. The count is shared by all threads,
 * so what background threads allocate between the two calls is included.
 */
#pragma once
// Counters for what one request costs beyond its time, reported as benchmark
// counters: heap allocations of the whole process (through a replaced global
// operator new; include this header in exactly one file of a benchmark program)
// and context switches of the whole process (getrusage).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

namespace zvbench {

// Being a function-local static, the counter is ready on first use, even for an operator new that
// runs during static initialisation of another file.
inline std::atomic<uint64_t>& allocationCount() {
    static std::atomic<uint64_t> count{0};
    return count;
}

inline void* countedAllocation(std::size_t size) {
    allocationCount().fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the next check would take for exhausted memory.
    if (size == 0) size = 1;
    void* p = std::malloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

inline void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    allocationCount().fetch_add(1, std::memory_order_relaxed);
    std::size_t a = static_cast<std::size_t>(alignment);
    if (a < sizeof(void*)) a = sizeof(void*);
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at alignment 64
    // become (100 + 63) / 64 * 64 = 128. Size 0 stays 0 here and is raised to one full unit below.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0) rounded = a;
    void* p = std::aligned_alloc(a, rounded);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// What a measured section cost: call start() before the loop and finish() after it.
class RequestCounters {
public:
    void start() {
        m_allocations = allocationCount().load(std::memory_order_relaxed);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        m_switches = usage.ru_nvcsw + usage.ru_nivcsw;
        m_voluntary = usage.ru_nvcsw;
    }
    void finish(benchmark::State& state, const char* per = "per_op") {
        // At least 1, so that a run without iterations does not divide by zero.
        const double n = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
        const uint64_t allocations = allocationCount().load(std::memory_order_relaxed) - m_allocations;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const long switches = usage.ru_nvcsw + usage.ru_nivcsw - m_switches;
        const long voluntary = usage.ru_nvcsw - m_voluntary;
        // Built after both readings are taken, so the strings made here are not counted. With
        // "per_echo" the first counter is named "allocs_per_echo".
        std::string suffix = std::string("_") + per;
        state.counters["allocs" + suffix] = static_cast<double>(allocations) / n;
        state.counters["ctxsw" + suffix] = static_cast<double>(switches) / n;
        state.counters["vol_ctxsw" + suffix] = static_cast<double>(voluntary) / n;
    }

private:
    uint64_t m_allocations = 0;
    long m_switches = 0;
    long m_voluntary = 0;
};

}  // namespace zvbench

void* operator new(std::size_t size) { return zvbench::countedAllocation(size); }
void* operator new[](std::size_t size) { return zvbench::countedAllocation(size); }
// The nothrow forms must report failure as null, so the bad_alloc thrown by the shared helper is
// caught here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zvbench::countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return zvbench::countedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) {
    return zvbench::countedAlignedAllocation(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return zvbench::countedAlignedAllocation(size, a);
}
// One free serves all the delete forms, because memory from malloc and from aligned_alloc is both
// released by free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

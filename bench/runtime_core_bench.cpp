// What the framework's ownership and locking cost against the standard library.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "CS_RCPtr.h"
#include "Mutex.h"
#include "RCObject.h"
#include "Synchronized.h"

namespace {

// Adds nothing to its base class, so the two CS_RCPtr loops time the handling of the pointer and
// not any work of the object.
class Counted : public veltrane::RCObject {};

void BM_CS_RCPtr_Copy(benchmark::State& state) {
    CS_RCPtr<Counted*> source(new Counted);
    for (auto _ : state) {
        // The copy is built and destroyed within one pass, so the result covers both taking a
        // reference and giving it up.
        CS_RCPtr<Counted*> copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_CS_RCPtr_Copy);

// Copy-assignment into a smart pointer that already exists: no lock is made.
void BM_CS_RCPtr_Assign(benchmark::State& state) {
    CS_RCPtr<Counted*> source(new Counted);
    CS_RCPtr<Counted*> target;
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target.get());
        target.release();
    }
}
BENCHMARK(BM_CS_RCPtr_Assign);

void BM_SharedPtr_Copy(benchmark::State& state) {
    auto source = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(source);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_SharedPtr_Copy);

void BM_SharedPtr_Assign(benchmark::State& state) {
    auto source = std::make_shared<int>(1);
    std::shared_ptr<int> target;
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target.get());
        // Empties the target inside the timed body. Without this, from the second pass on, the
        // assignment would find the target already sharing the source's object.
        target.reset();
    }
}
BENCHMARK(BM_SharedPtr_Assign);

void BM_Synchronized_LockUnlock(benchmark::State& state) {
    // The lock is local and no second thread reaches it, so this times the uncontended case, as
    // the std::mutex loop below does.
    CriticalSection lock;
    for (auto _ : state) {
        Synchronized guard(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Synchronized_LockUnlock);

void BM_StdMutex_LockUnlock(benchmark::State& state) {
    std::mutex lock;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StdMutex_LockUnlock);

}  // namespace

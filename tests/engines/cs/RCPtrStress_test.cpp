// Several threads copy, assign, reset and read the same smart pointers at once.
// Whatever the interleaving, a held pointee is alive, and once every pointer is
// dropped each object has been given up exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_RCPtr.h"
#include "RCObject.h"

namespace {

// Never freed during the run, so that a test can look at it after its last release.
class Pooled : public veltrane::RCObject {
public:
    std::atomic<int> releases{0};
    std::atomic<bool> dead{false};

    void deleteThis() override {
        dead.store(true);
        releases.fetch_add(1);
    }
};

class PooledChild : public Pooled {};

struct Case {
    const char* name;
    int threads;
    int pointers;  // shared smart pointers all threads work on
    int rounds;    // operations per thread
};

class RCPtrStress : public ::testing::TestWithParam<Case> {};

TEST_P(RCPtrStress, CountsEndExactAndHeldPointeesStayAlive) {
    const Case c = GetParam();
    const int poolSize = c.threads * c.rounds / 4 + c.pointers + 1;
    std::vector<std::unique_ptr<Pooled>> pool;
    for (int i = 0; i < poolSize; ++i) {
        if (i % 2 == 0) {
            pool.push_back(std::make_unique<Pooled>());
        } else {
            pool.push_back(std::make_unique<PooledChild>());
        }
    }
    std::atomic<int> nextObject{0};
    std::vector<CS_RCPtr<Pooled*>> shared(static_cast<size_t>(c.pointers));
    for (auto& p : shared) p = pool[static_cast<size_t>(nextObject++)].get();

    std::atomic<int> deadSeen{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
            uint32_t seed = 2654435761u * static_cast<uint32_t>(t + 1);
            auto next = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return seed >> 8;
            };
            while (!go.load()) std::this_thread::yield();
            for (int r = 0; r < c.rounds; ++r) {
                CS_RCPtr<Pooled*>& a = shared[next() % shared.size()];
                CS_RCPtr<Pooled*>& b = shared[next() % shared.size()];
                switch (next() % 6) {
                    case 0: {  // copy and use
                        CS_RCPtr<Pooled*> copy(a);
                        if (copy && copy->dead.load()) deadSeen.fetch_add(1);
                        CS_RCPtr<Pooled*> moved(std::move(copy));
                        if (moved && moved->dead.load()) deadSeen.fetch_add(1);
                        break;
                    }
                    case 1:  // assign one shared pointer from another
                        a = b;
                        break;
                    case 2:  // reset
                        a = nullptr;
                        break;
                    case 3: {  // a new pointee
                        int i = nextObject.fetch_add(1);
                        if (i < poolSize) a = pool[static_cast<size_t>(i)].get();
                        break;
                    }
                    case 4: {  // copy assignment into a local, then through the base class
                        CS_RCPtr<Pooled*> local;
                        local = a;
                        CS_RCPtr<veltrane::RCObject*> base(local);
                        if (local && local->dead.load()) deadSeen.fetch_add(1);
                        break;
                    }
                    default:  // a plain read
                        if (Pooled* p = a.get()) (void)p;
                        break;
                }
            }
        });
    }
    go.store(true);
    for (auto& th : threads) th.join();
    for (auto& p : shared) p.release();

    EXPECT_EQ(deadSeen.load(), 0);
    const int used = std::min(nextObject.load(), poolSize);
    for (int i = 0; i < poolSize; ++i) {
        const int expected = i < used ? 1 : 0;
        ASSERT_EQ(pool[static_cast<size_t>(i)]->releases.load(), expected) << "object " << i;
    }
}

const Case kCases[] = {
    {"TwoThreadsOnePointer", 2, 1, 20000},
    {"FourThreadsThreePointers", 4, 3, 20000},
    {"EightThreadsTwoPointers", 8, 2, 10000},
};

INSTANTIATE_TEST_SUITE_P(Cases, RCPtrStress, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

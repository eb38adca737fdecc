/*
 * Checks how ids are given out from a configured range and when freed ones come back. The manager
 * counts up through its range and queues what is freed; the queue is used once it holds more than
 * twenty ids or when the counter has run out, and an answer of 0 means that there is no id to
 * give. A manager takes its range from the installed services when it is built, so the scope that
 * sets the range has to exist before it. The rule behind the tests is that no id has two holders
 * at once, also when threads share a manager.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "FrameworkTestScope.h"

using zvtest::FrameworkTestScope;

namespace {

// The first id that a manager gives under a scope made without arguments.
constexpr uint32_t kMin = 0x10000001u;

// Allocates count ids, then frees the first `freed` of them in order.
struct FreedCase {
    size_t freed;
    uint32_t next;  // what the next allocate answers
};

class IdManagerTest : public ::testing::TestWithParam<FreedCase> {
protected:
    FrameworkTestScope scope;
};

TEST_P(IdManagerTest, FreedIdsWaitUntilMoreThanTwentyAreQueued) {
    CS_IdManager ids;
    std::vector<uint32_t> out;
    for (int i = 0; i < 30; ++i) out.push_back(ids.allocate());
    EXPECT_EQ(out.front(), kMin);
    EXPECT_EQ(out.back(), kMin + 29);
    // After 30 ids the counter stands at kMin + 30. With 20 freed it simply goes on; the 21st
    // takes the queue over its limit, and the oldest entry, kMin, is the next answer.
    for (size_t i = 0; i < GetParam().freed; ++i) ids.free(out[i]);
    EXPECT_EQ(ids.getFreedCount(), GetParam().freed);
    EXPECT_EQ(ids.allocate(), GetParam().next);
}

INSTANTIATE_TEST_SUITE_P(FreedCounts, IdManagerTest,
                         ::testing::Values(FreedCase{0, kMin + 30},
                                           FreedCase{20, kMin + 30},  // keeps counting
                                           FreedCase{21, kMin}),      // the oldest freed
                         [](const ::testing::TestParamInfo<FreedCase>& info) {
                             return "freed_" + std::to_string(info.param.freed);
                         });

TEST(IdManager, IgnoresIdsItDidNotHandOut) {
    FrameworkTestScope scope;
    CS_IdManager ids;
    uint32_t a = ids.allocate();
    ids.free(0);
    ids.free(kMin - 1);  // below the range
    ids.free(a + 100);   // never handed out
    EXPECT_EQ(ids.getFreedCount(), 0u);
    ids.free(a);
    ids.free(a);  // already queued: must not be queued twice
    EXPECT_EQ(ids.getFreedCount(), 1u);
}

TEST(IdManager, NoIdHasTwoOwners) {
    FrameworkTestScope scope(100, 140);
    CS_IdManager ids;
    std::set<uint32_t> out;
    // Runs the range dry: 100 to 140 with both ends is 41 ids, then comes 0. The second part of
    // insert's result is false if an id appears twice.
    for (uint32_t id; (id = ids.allocate()) != 0;) EXPECT_TRUE(out.insert(id).second) << id;
    EXPECT_EQ(out.size(), 41u);
    // Freed twice, or freed while queued: each freed id comes back once.
    for (uint32_t id : {100u, 101u, 100u, 102u, 101u}) ids.free(id);
    // A multiset, because a set would hide an id that came back twice.
    std::multiset<uint32_t> again;
    for (uint32_t id; (id = ids.allocate()) != 0;) again.insert(id);
    // Three queued ids are far below the limit of twenty; they come back because the counter is
    // used up.
    EXPECT_EQ(again, (std::multiset<uint32_t>{100, 101, 102}));
}

TEST(IdManager, AnExhaustedCounterReusesFreedIds) {
    FrameworkTestScope scope(1, 3);
    CS_IdManager ids;
    EXPECT_EQ(ids.allocate(), 1u);
    EXPECT_EQ(ids.allocate(), 2u);
    EXPECT_EQ(ids.allocate(), 3u);
    EXPECT_EQ(ids.allocate(), 0u);
    ids.free(2);
    EXPECT_EQ(ids.allocate(), 2u);  // a freed id waits, so the answer is not 0
    EXPECT_EQ(ids.allocate(), 0u);
}

TEST(IdManager, RangeEdges) {
    struct Case {
        uint32_t minimum, maximum;
        std::vector<uint32_t> answers;
    } cases[] = {
        {5, 4, {0}},                                                   // minimum above maximum
        {0, 2, {1, 2, 0}},                                             // 0 is never an id
        {0xFFFFFFFEu, 0xFFFFFFFFu, {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 0}},  // no wrap
    };
    for (const auto& c : cases) {
        // A new scope and manager for each case, the scope first, as the manager reads its range
        // from it.
        FrameworkTestScope scope(c.minimum, c.maximum);
        CS_IdManager ids;
        for (uint32_t expected : c.answers) EXPECT_EQ(ids.allocate(), expected) << c.minimum;
    }
}

TEST(IdManager, MovingTheRange) {
    FrameworkTestScope scope(10, 20);
    CS_IdManager ids;
    EXPECT_EQ(ids.allocate(), 10u);
    EXPECT_EQ(ids.allocate(), 11u);
    ids.setRange(10, 5000);  // same minimum: ignored, maximum included
    EXPECT_EQ(ids.getMaximum(), 20u);
    // A new minimum moves the counter with it, so 500 is the next answer although 10 and 11 are
    // still held.
    ids.setRange(500, 600);
    EXPECT_EQ(ids.getMinimum(), 500u);
    EXPECT_EQ(ids.getMaximum(), 600u);
    EXPECT_EQ(ids.allocate(), 500u);
    ids.free(10);  // outside the new range: not queued
    EXPECT_EQ(ids.getFreedCount(), 0u);
    // Moving back over ids still out skips them.
    ids.setRange(11, 12);
    // 11 was handed out under the first range and never freed, so it is passed over. With 12
    // given, nothing is left in 11 to 12.
    EXPECT_EQ(ids.allocate(), 12u);
    EXPECT_EQ(ids.allocate(), 0u);
}

TEST(IdManager, NeedsAComponentServer) {
    CS_ServerServices* installed = CS_ServerServices::get();
    // The services are shared by the whole process, so they are taken away just for this
    // construction and the same ones are put back afterwards.
    CS_ServerServices::install(nullptr);
    FrameworkTestScope::clearLastError();
    EXPECT_THROW(CS_IdManager ids, CS_Exception);
    CS_ServerServices::install(installed);
}

TEST(IdManager, ThreadsGetDistinctIds) {
    FrameworkTestScope scope;
    CS_IdManager ids;
    std::vector<std::vector<uint32_t>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread writes to its own got[t], so the lists need no lock and the manager is what
        // they compete for. t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                uint32_t id = ids.allocate();
                got[t].push_back(id);
                // Frees the ids of i = 0, 3, up to 498, which is 167 of 500, so that freed ids are
                // taken again while other threads allocate. Each thread keeps 333.
                if (i % 3 == 0) {
                    ids.free(id);
                    got[t].pop_back();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<uint32_t> all;
    size_t total = 0;
    for (const auto& list : got) {
        all.insert(list.begin(), list.end());
        total += list.size();
    }
    // The set drops duplicates, so the sizes agree only if the 4 times 333 kept ids, 1332, all
    // differ.
    EXPECT_EQ(all.size(), total);  // no id is held twice
}

}  // namespace

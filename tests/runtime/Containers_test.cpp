/*
 * Exercises the runtime's containers one behaviour at a time: an ordered map, two stacks, a linked
 * list and a checked vector. The map tests cover replacement, ownership of values, ascending walks
 * and two ways to traverse: an iteration that holds the map's lock for as long as it lives, and a
 * key snapshot that holds copies. Two of them run a second thread against the map, to show that a
 * snapshot is never half updated and that a walk keeps writers waiting. The others push containers
 * to their limits and compare the text of the failed precondition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_RCPtr.h"
#include "List.h"
#include "RCObject.h"
#include "StackList.h"
#include "StackVector.h"
#include "TObjectMap.h"
#include "Vector.h"

namespace {

template <class F>
std::string preconditionText(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e.getMessage() != nullptr ? e.getMessage() : "";
    }
    return "<none>";
}

// Counts its own destruction in an int owned by the test, which must therefore outlive every Item
// pointing at it.
struct Item : veltrane::RCObject {
    explicit Item(int* destroyed) : destroyed_(destroyed) {}
    ~Item() override { ++*destroyed_; }
    int* destroyed_;
};

}  // namespace

TEST(TObjectMap, InsertFindRemove) {
    TObjectMap<uint64_t, void*> map(10);
    int a = 0, b = 0;
    EXPECT_TRUE(map.insert(5, &a));
    EXPECT_TRUE(map.insert(5, &b));  // replaces, one entry
    EXPECT_EQ(map.size(), 1u);
    void* value = nullptr;
    EXPECT_TRUE(map.find(5, value));
    EXPECT_EQ(value, &b);
    EXPECT_TRUE(map.find(5));

    // Preset to a known address, so that a failed find or remove that wrote to its output would
    // show up below.
    void* untouched = &a;
    EXPECT_FALSE(map.find(6, &untouched));
    EXPECT_FALSE(map.remove(6, untouched));
    EXPECT_EQ(untouched, &a);

    EXPECT_TRUE(map.remove(5, &value));
    EXPECT_EQ(value, &b);
    EXPECT_FALSE(map.find(5));
    EXPECT_TRUE(map.isEmpty());
}

TEST(TObjectMap, NeverOwnsItsValues) {
    std::vector<std::unique_ptr<int>> heap;
    {
        TObjectMap<uint32_t, int*> map;
        for (uint32_t i = 0; i < 5; ++i) {
            heap.push_back(std::make_unique<int>(static_cast<int>(i)));
            map.insert(i, heap.back().get());
        }
        map.clear();
        EXPECT_TRUE(map.isEmpty());
        map.insert(9, heap[0].get());
    }
    // The map has been cleared, refilled and destroyed by now. Had it deleted any pointer, these
    // reads and the later release by the unique_ptrs would touch freed memory.
    for (size_t i = 0; i < heap.size(); ++i) EXPECT_EQ(*heap[i], static_cast<int>(i));
}

TEST(TObjectMap, SmartPointerValuesHoldOneReferenceEach) {
    int destroyed = 0;
    {
        TObjectMap<uint64_t, CS_RCPtr<Item*>> map;
        map.insert(1, CS_RCPtr<Item*>(new Item(&destroyed)));
        // From the lookup on, both the map and found refer to the first Item. Overwriting key 1
        // leaves found as the last holder, so the count moves from 0 to 1 only when found is
        // cleared. The Item under key 2 is left for the map's destructor, which brings the count
        // to 2.
        CS_RCPtr<Item*> found;
        ASSERT_TRUE(map.find(1, found));
        map.insert(1, CS_RCPtr<Item*>());  // drops the map's reference
        EXPECT_EQ(destroyed, 0);
        found = nullptr;
        EXPECT_EQ(destroyed, 1);
        map.insert(2, CS_RCPtr<Item*>(new Item(&destroyed)));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST(TObjectMap, WalksInAscendingOrder) {
    TObjectMap<std::string, int> map;
    // Inserted out of order, with the first letter's code as the value, so the walk can check each
    // value against its own key.
    for (const char* k : {"delta", "alpha", "charlie", "bravo"}) map.insert(k, static_cast<int>(k[0]));
    std::string order;
    for (TObjectMap<std::string, int>::Iteration it(map); it.hasMore(); it.next()) {
        order += it.key()[0];
        EXPECT_EQ(it.value(), it.key()[0]);
        EXPECT_TRUE(map.find(it.key()));  // the lock is recursive
    }
    EXPECT_EQ(order, "abcd");

    TObjectMapKeys<std::string, int> keys(map);
    ASSERT_EQ(keys.size(), 4u);
    std::string key;
    std::string seen;
    while (keys.next(key)) {
        seen += key[0];
        map.remove(key);  // the snapshot survives removals
    }
    EXPECT_EQ(seen, "abcd");
    EXPECT_FALSE(keys.hasMore());
    keys.refresh();
    EXPECT_EQ(keys.size(), 0u);
}

TEST(TObjectMap, SnapshotDuringInsertsIsAlwaysAWholeKeySet) {
    TObjectMap<uint64_t, int> map;
    constexpr uint64_t kKeys = 3000;
    std::atomic<bool> done{false};
    std::thread inserter([&] {
        for (uint64_t k = 0; k < kKeys; ++k) map.insert(k, 0);
        done = true;
    });
    TObjectMapKeys<uint64_t, int> keys(map);
    int snapshots = 0;
    // The body runs before done is tested, so at least one snapshot is taken even if the inserter
    // finishes first.
    do {
        keys.refresh();
        ++snapshots;
        // Keys go in ascending order, so a whole key set is 0..n-1.
        for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(keys.keyAt(i), i);
    } while (!done);
    inserter.join();
    // The last snapshot in the loop may have been taken before the final inserts. Only one taken
    // after the join must hold all 3000 keys.
    keys.refresh();
    EXPECT_EQ(keys.size(), kKeys);
    EXPECT_GT(snapshots, 0);
}

TEST(TObjectMap, LockedWalkKeepsOtherThreadsOut) {
    TObjectMap<uint64_t, int> map;
    map.insert(1, 1);
    std::atomic<bool> inserted{false};
    std::thread other;
    {
        // Built before the thread starts, so the lock is already held when the other thread
        // reaches its insert.
        TObjectMap<uint64_t, int>::Iteration it(map);
        other = std::thread([&] {
            map.insert(2, 2);
            inserted = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(inserted);
    }
    // The join has to come after the iteration's scope. Inside it, the insert would wait for the
    // lock while this thread waited for the insert, and neither would go on.
    other.join();
    EXPECT_TRUE(map.find(2));
}

TEST(StackVector, HoldsItsLengthAndPopsInReverse) {
    StackVector<int> stack(10);
    EXPECT_TRUE(stack.isEmpty());
    for (int i = 0; i < 10; ++i) stack.push(i);
    // Ten pushes have filled slots 0 to 9, so the eleventh breaks the condition, whose source text
    // is the message.
    EXPECT_EQ(preconditionText([&] { stack.push(10); }), "(int)nextSlot < data.length()");
    EXPECT_EQ(stack.top(), 9);
    for (int i = 9; i >= 0; --i) EXPECT_EQ(stack.pop(), i);
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(preconditionText([&] { stack.pop(); }), "isEmpty() == false");
    EXPECT_EQ(preconditionText([&] { stack.top(); }), "isEmpty() == false");
    stack.push(1);
    stack.removeAll();
    EXPECT_TRUE(stack.isEmpty());
}

TEST(StackList, TakesAnyNumberAndPopsInReverse) {
    StackList<int> list;
    Stack<int>& stack = list;
    for (int i = 0; i < 1000; ++i) stack.push(i);
    EXPECT_EQ(stack.top(), 999);
    // Takes 999 down to 500 and leaves 500 elements behind, so removeAll works on a list that is
    // not empty.
    for (int i = 999; i >= 500; --i) EXPECT_EQ(stack.pop(), i);
    stack.removeAll();
    EXPECT_TRUE(stack.isEmpty());
    EXPECT_EQ(preconditionText([&] { stack.pop(); }), "isEmpty() == false");
}

TEST(List, LinksNewestFirst) {
    List<const char*> list;
    const char* a = "a";
    const char* b = "b";
    EXPECT_EQ(preconditionText([&] { list.firstElement(); }), "ptrToFirstLink != 0");
    EXPECT_EQ(preconditionText([&] { list.removeFirst(); }), "ptrToFirstLink != 0");
    list.addFirst(a);
    list.addFirst(b);
    // Compares addresses, not text, since the elements are plain char pointers.
    EXPECT_EQ(list.firstElement(), b);
    EXPECT_TRUE(list.contains(a));
    list.removeFirst();
    EXPECT_FALSE(list.contains(b));
    EXPECT_EQ(list.firstElement(), a);
    list.removeAll();
    EXPECT_TRUE(list.isEmpty());
    list.addFirst(a);  // freed by the destructor
}

TEST(Vector, ChecksItsIndex) {
    Vector<int> v(3);
    EXPECT_EQ(v.size(), 3);
    v.elementAt(2) = 5;
    EXPECT_EQ(v[2], 5);
    EXPECT_EQ(v.elementAt(0), 0);
    EXPECT_EQ(preconditionText([&] { v.elementAt(3); }), "index < size");
    // A negative index fails with the same text as one that is too large, so callers can't tell
    // the two apart by the message.
    EXPECT_EQ(preconditionText([&] { v.elementAt(-1); }), "index < size");
}

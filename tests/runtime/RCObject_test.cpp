/*
 * Checks intrusive reference counting: an object whose count moves through addRef and release,
 * with deleteThis run on the fall to zero, and the smart pointer CS_RCPtr that makes those calls
 * for its user. One helper class survives its own deletion so that it can be inspected, another is
 * really deleted and reports to an outside counter. Early tests count by hand, later ones follow
 * the count through copies, moves and assignments, and the last three race threads against shared
 * pointers or one dying object.
 */
#include "RCObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CS_RCPtr.h"

namespace {

// Counts deleteThis calls; frees nothing, so tests may inspect it afterwards.
class Tracked : public veltrane::RCObject {
public:
    std::atomic<int> deletions{0};
    std::atomic<bool> dead{false};
    int value = 7;

    void deleteThis() override {
        // Set before the counter moves, so whoever sees the deletion counted also sees dead as
        // true.
        dead = true;
        ++deletions;
    }
};

// Deleted for real, recording that it happened.
class Owned : public veltrane::RCObject {
public:
    // The counter lives outside the object so that it can be read after the destructor, and must
    // outlive it.
    explicit Owned(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~Owned() override { ++*destroyed_; }
    CS_RCPtr<Owned*> next;

private:
    std::atomic<int>* destroyed_;
};

class Derived : public Tracked {};

// The count a holder sees: addRef and release back.
int countOf(veltrane::RCObject& o) {
    // addRef counts itself: with two holders it answers 3 and the result is 2. Use this only on a
    // held object, or the release below is the last one and runs deleteThis.
    int n = o.addRef();
    o.release();
    return n - 1;
}

}  // namespace

TEST(RCObject, CountsAndDeletesOnceThroughDeleteThis) {
    Tracked t;
    EXPECT_EQ(t.addRef(), 1);
    EXPECT_EQ(t.addRef(), 2);
    EXPECT_EQ(t.release(), 1);
    EXPECT_EQ(t.deletions, 0);
    EXPECT_EQ(t.release(), 0);
    EXPECT_EQ(t.deletions, 1);

    std::atomic<int> destroyed{0};
    auto* o = new Owned(&destroyed);
    EXPECT_EQ(o->addRef(), 1);
    EXPECT_EQ(o->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(RCObject, NeverRevivedAfterFallingToZero) {
    Tracked t;
    t.addRef();
    t.release();
    ASSERT_EQ(t.deletions, 1);
    // A dead object answers -1 and 0 in turn, so a caller must take any answer below 1 as a
    // refusal.
    EXPECT_EQ(t.addRef(), -1);
    EXPECT_EQ(t.addRef(), 0);   // dead: -1 becomes 0
    EXPECT_EQ(t.addRef(), -1);  // and refused again
    CS_RCPtr<Tracked*> p(&t);
    EXPECT_EQ(p.get(), nullptr);
    p = &t;
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(t.deletions, 1);
}

TEST(RCObject, ReleaseAnswersMinusOneWhenDestructionThrows) {
    struct Throwing : veltrane::RCObject {
        // The exception stays inside release, which answers -1 where a normal last release answers
        // 0.
        void deleteThis() override { throw 1; }
    } t;
    t.addRef();
    EXPECT_EQ(t.release(), -1);
}

TEST(CS_RCPtr, PointerAndClassSpellingsAreOneType) {
    static_assert(std::is_same<CS_RCPtr<Tracked*>, CS_RCPtr<Tracked>>::value, "one type");
}

TEST(CS_RCPtr, AssignmentKeepsExactlyOneReference) {
    Tracked t;
    CS_RCPtr<Tracked*> p(&t);
    EXPECT_EQ(countOf(t), 1);
    p = &t;  // the pointer it already holds
    EXPECT_EQ(countOf(t), 1);
    p = p;  // self-assignment: no deadlock, no change
    EXPECT_EQ(countOf(t), 1);
    {
        CS_RCPtr<Tracked*> copy(p);
        EXPECT_EQ(countOf(t), 2);
        CS_RCPtr<Tracked*> assigned;
        assigned = copy;
        EXPECT_EQ(countOf(t), 3);
        assigned = p;  // same pointee through another smart pointer
        EXPECT_EQ(countOf(t), 3);
        // The reference changes hands, so p, copy and moved make 3, not 4.
        CS_RCPtr<Tracked*> moved(std::move(assigned));
        EXPECT_EQ(assigned.get(), nullptr);
        EXPECT_EQ(countOf(t), 3);
    }
    EXPECT_EQ(countOf(t), 1);
    EXPECT_EQ(p->value, 7);
    p = nullptr;
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(t.deletions, 1);
    p.release();  // already null
    EXPECT_EQ(t.deletions, 1);
}

TEST(CS_RCPtr, ReplacingReleasesTheOldAndConvertsToBase) {
    // Declared before the pointers and so destroyed after them: the final releases still find live
    // objects.
    Tracked a;
    Derived b;
    CS_RCPtr<Tracked*> p(&a);
    CS_RCPtr<Derived*> q(&b);
    p = q;
    EXPECT_EQ(a.deletions, 1);
    EXPECT_EQ(p.get(), &b);
    EXPECT_EQ(countOf(b), 2);
    CS_RCPtr<Tracked*> r(q);
    EXPECT_EQ(countOf(b), 3);
    // Moving into the base type hands the reference over.
    CS_RCPtr<Tracked*> s(std::move(q));
    EXPECT_EQ(q.get(), nullptr);
    EXPECT_EQ(s.get(), &b);
    EXPECT_EQ(countOf(b), 3);
    CS_RCPtr<Derived*> back(&b);
    // Before this b has four holders: p, r, s and back. r gives up its old reference and takes
    // over the one from back, leaving 3.
    r = std::move(back);
    EXPECT_EQ(back.get(), nullptr);
    EXPECT_EQ(countOf(b), 3);
}

TEST(CS_RCPtr, AssigningAnObjectKeptAliveOnlyByTheOldOne) {
    std::atomic<int> destroyed{0};
    CS_RCPtr<Owned*> head(new Owned(&destroyed));
    head.get()->next = new Owned(&destroyed);
    // The new object must gain its reference before the old head loses its own; the other order
    // would destroy it along with the old head.
    head = head.get()->next.get();  // the old head holds the only reference to the new one
    EXPECT_EQ(destroyed, 1);
    ASSERT_NE(head.get(), nullptr);
    EXPECT_EQ(head.get()->next.get(), nullptr);
    head.release();
    EXPECT_EQ(destroyed, 2);
}

TEST(CS_RCPtr, SharedPointerUnderConcurrentCopyAndReplace) {
    std::atomic<int> destroyed{0};
    constexpr int kObjects = 200;
    CS_RCPtr<Owned*> shared(new Owned(&destroyed));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                CS_RCPtr<Owned*> copy(shared);
                CS_RCPtr<Owned*> other;
                other = shared;
                EXPECT_NE(copy.get(), nullptr);
            }
        });
    }
    for (int i = 1; i < kObjects; ++i) shared = new Owned(&destroyed);
    stop = true;
    // Reader copies can keep replaced objects alive, so the count is exact only after the joins:
    // 199 replaced, one still held.
    for (auto& t : readers) t.join();
    EXPECT_EQ(destroyed, kObjects - 1);
    shared.release();
    EXPECT_EQ(destroyed, kObjects);
}

TEST(CS_RCPtr, CrossAssignmentFromTwoThreadsDoesNotDeadlock) {
    Tracked a, b;
    CS_RCPtr<Tracked*> x(&a), y(&b);
    std::thread t1([&] {
        // The two loops use the pointers in opposite order, which would hang if an assignment held
        // one pointer's lock while waiting for the other's.
        for (int i = 0; i < 20000; ++i) x = y;
    });
    std::thread t2([&] {
        for (int i = 0; i < 20000; ++i) y = x;
    });
    t1.join();
    t2.join();
    Tracked* kept = x.get();
    ASSERT_TRUE(kept == &a || kept == &b);
    EXPECT_EQ(y.get(), kept);
    EXPECT_EQ(countOf(*kept), 2);
}

TEST(CS_RCPtr, RaceWithTheLastReleaseNeverRevives) {
    for (int round = 0; round < 200; ++round) {
        Tracked t;
        t.addRef();  // the last holder, released below
        std::atomic<bool> go{false};
        std::vector<std::thread> takers;
        for (int i = 0; i < 3; ++i) {
            takers.emplace_back([&] {
                while (!go) {
                }
                for (int k = 0; k < 20; ++k) {
                    CS_RCPtr<Tracked*> p(&t);
                    if (p.get() != nullptr) {
                        // A non-null p owns a reference, so deleteThis cannot have run yet.
                        EXPECT_FALSE(t.dead);
                    }
                }
            });
        }
        go = true;
        t.release();
        for (auto& th : takers) th.join();
        ASSERT_EQ(t.deletions, 1);
        // Either 0 or -1 may come, depending on how many takers were refused before.
        EXPECT_LT(t.addRef(), 1);
    }
}

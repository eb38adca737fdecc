/*
 * Checks two in-memory tables that decide whether descriptors may use the same file together: one
 * for the access and sharing of opens, one for locks on byte ranges. Each parameterised test walks
 * a list of steps against a single table and compares the result of every step with the expected
 * one, so a step builds on the state left by those before it. Both tables are singletons shared by
 * the whole process, which is why they are reset around the tests. Descriptors and paths are plain
 * keys here; the tests open no files themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drives/FileLockTable.h"
#include "drives/LinuxShareMap.h"

namespace {

constexpr int R = LinuxShareMap::kRead;
constexpr int W = LinuxShareMap::kWrite;
constexpr int SR = LinuxShareMap::kShareRead;
constexpr int SW = LinuxShareMap::kShareWrite;

// What the back end does for one open: test against the path's opens, then register.
bool open(LinuxShareMap& map, int fd, const std::string& path, int access, int share) {
    // The first open of a path has nothing to conflict with and skips the test. A refused open
    // returns before addHandle, so it leaves nothing behind that would need closing.
    if (map.isOpen(path) && !map.checkShare(access, share, nullptr, path, false)) return false;
    // This can fail as well: a descriptor that is already registered is refused even when the
    // sharing fits.
    return map.addHandle(fd, path, share, access);
}

// For Close, access and share are unused and stay 0, and allowed is the expected result of
// removeHandle: false for a descriptor that is not registered.
struct Step {
    enum Kind { Open, Close } kind;
    int fd;
    int access;
    int share;
    bool allowed;
};

// Sharing must fit in both directions. Two readers that share just reading keep a writer out, and
// a newcomer that shares just reading is refused while a writer has the file open.
struct ShareCase {
    const char* name;
    std::vector<Step> steps;
};

class ShareMap : public ::testing::TestWithParam<ShareCase> {
protected:
    // Entries left by another test would count as opens of the same path, so each case starts from
    // an empty map.
    void SetUp() override { LinuxShareMap::reset(); }
    void TearDown() override { LinuxShareMap::reset(); }
};

TEST_P(ShareMap, OpensFollowTheSharingOfTheOthers) {
    LinuxShareMap& map = LinuxShareMap::instance();
    const std::string path = "/tmp/shared-file";
    int i = 0;
    for (const Step& step : GetParam().steps) {
        // The trace gives the index of the failing step, counted from 0.
        SCOPED_TRACE(i++);
        if (step.kind == Step::Open) {
            EXPECT_EQ(open(map, step.fd, path, step.access, step.share), step.allowed);
        } else {
            EXPECT_EQ(map.removeHandle(step.fd), step.allowed);
        }
    }
}

// In the case with the waiting write, descriptor 3 shares both and would let the writer in; 4
// shares reading alone and blocks it. Descriptor 5 is refused and never registered, so closing 4
// is enough for 6 to succeed. In the case that asks for neither, 4 gets in although 3 shares
// nothing, but 5 wants to read and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareMap,
    ::testing::Values(ShareCase{"TwoSharedReadsThenAWrite",
                                {{Step::Open, 3, R, SR, true},
                                 {Step::Open, 4, R, SR, true},
                                 {Step::Open, 5, W, SR | SW, false}}},
                      ShareCase{"TheExistingWriterNeedsShareWrite",
                                {{Step::Open, 3, R | W, SR | SW, true}, {Step::Open, 4, R, SR, false}}},
                      ShareCase{"AWriteWaitsUntilTheNonSharingReaderCloses",
                                {{Step::Open, 3, R, SR | SW, true},
                                 {Step::Open, 4, R, SR, true},
                                 {Step::Open, 5, W, SR | SW, false},
                                 {Step::Close, 4, 0, 0, true},
                                 {Step::Open, 6, W, SR | SW, true}}},
                      ShareCase{"AnOpenAskingForNeitherIsAlwaysAllowed",
                                {{Step::Open, 3, R | W, 0, true},
                                 {Step::Open, 4, 0, 0, true},
                                 {Step::Close, 4, 0, 0, true},
                                 {Step::Open, 5, R, SR, false}}},
                      ShareCase{"ClosingTheLastOpenForgetsThePath",
                                {{Step::Open, 3, R | W, 0, true},
                                 {Step::Close, 3, 0, 0, true},
                                 {Step::Close, 3, 0, 0, false},
                                 {Step::Open, 4, R | W, 0, true}}},
                      ShareCase{"ADescriptorIsRegisteredOnce",
                                {{Step::Open, 3, R, SR | SW, true}, {Step::Open, 3, R, SR | SW, false}}}),
    [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

TEST(ShareMapCounts, AnOpenWithoutAccessCountsForNothing) {
    LinuxShareMap::reset();
    LinuxShareMap& map = LinuxShareMap::instance();
    // Access 0 and sharing 0: such an open is held as a reference but not counted in opens, so its
    // missing sharing does not stop the reader and writer that follows.
    ASSERT_TRUE(open(map, 3, "/p", 0, 0));
    const LinuxShareMap::PathEntry* entry = map.find("/p");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->opens, 0);
    EXPECT_EQ(entry->m_nRefNum, 1);
    ASSERT_TRUE(open(map, 4, "/p", R | W, SR));
    // The entry is read through the pointer taken before the second open, so it must stay in place
    // when a handle is added to its path.
    EXPECT_EQ(entry->opens, 1);
    EXPECT_EQ(entry->readers, 1);
    EXPECT_EQ(entry->writers, 1);
    // SR alone was given, so the second open counts as sharing reads and not writes, though it
    // reads and writes itself.
    EXPECT_EQ(entry->shareReaders, 1);
    EXPECT_EQ(entry->shareWriters, 0);
    EXPECT_TRUE(map.removeHandle(4));
    EXPECT_TRUE(map.removeHandle(3));
    // The entry goes once both descriptors are removed, including the one that had no access.
    EXPECT_EQ(map.find("/p"), nullptr);
    LinuxShareMap::reset();
}

// --- locks ----------------------------------------------------------------------------

constexpr uint64_t kAll = UINT64_MAX;

// Close uses the descriptor alone; its offset and length are 0 in the tables. For the other kinds
// they are a start and a byte count, not an end.
struct LockStep {
    enum Kind { Lock, Unlock, Read, Write, Close } kind;
    int fd;
    uint64_t offset;
    uint64_t length;
    bool allowed;
};

struct LockCase {
    const char* name;
    std::vector<LockStep> steps;
};

class LockTable : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override {
        FileLockTable::reset();
        FileLockTable& table = FileLockTable::instance();
        // 3 and 4 share a file, so the locks of one bind the other; 7 has a different file and
        // must not notice them. Descriptor 9 is left out on purpose for the case about
        // unregistered ones.
        table.addHandle(3, "/f");
        table.addHandle(4, "/f");
        table.addHandle(7, "/other");
    }
    void TearDown() override { FileLockTable::reset(); }
};

TEST_P(LockTable, RangesFollowTheLocksOfTheFile) {
    FileLockTable& table = FileLockTable::instance();
    int i = 0;
    for (const LockStep& s : GetParam().steps) {
        SCOPED_TRACE(i++);
        bool got = false;
        switch (s.kind) {
            case LockStep::Lock:
                // Overlap is refused even for the descriptor that holds the lock. With 0 to 9
                // locked, 5 + 10 collides, while 10 + 5 merely touches and is allowed.
                got = table.lock(s.fd, s.offset, s.length);
                break;
            case LockStep::Unlock:
                // Descriptor, offset and length must all match the lock. After locking 10 bytes
                // through 3, neither length 5 nor descriptor 4 releases it, and a second matching
                // unlock finds nothing.
                got = table.unlock(s.fd, s.offset, s.length);
                break;
            case LockStep::Read:
                // The owner passes its own lock; another descriptor on the file does not. With 0
                // to 9 locked through 3, descriptor 4 may not read 10 bytes from 5 but may read 5
                // from 10.
                got = table.canRead(s.fd, s.offset, s.length);
                break;
            case LockStep::Write:
                // A single shared byte is enough to refuse: offset 9, length 1 hits the last byte
                // of a lock on 0 to 9.
                got = table.canWrite(s.fd, s.offset, s.length);
                break;
            case LockStep::Close:
                // Closing drops the locks along with the registration, so 4 may write afterwards,
                // while a new lock through 3 fails.
                got = table.removeHandle(s.fd);
                break;
        }
        EXPECT_EQ(got, s.allowed);
    }
}

using L = LockStep;
// Empty ranges act like the one byte at their offset: after a lock at 5 with length 0, reading 0 +
// 5 passes, but 0 + 6 and 5 + 0 are refused. Near the top, offset plus length exceeds 64 bits:
// kAll - 5 + 100 would wrap to 94. The lock must still reach the end and leave the first bytes
// free, and 10 + kAll, which would wrap to 9, must still collide with it.
INSTANTIATE_TEST_SUITE_P(Cases, LockTable,
                         ::testing::Values(LockCase{"OverlapRefusedTouchingAllowed",
                                                    {{L::Lock, 3, 0, 10, true},
                                                     {L::Lock, 3, 5, 10, false},
                                                     {L::Lock, 3, 10, 5, true}}},
                                           LockCase{"OtherDescriptorCannotReadOrWriteTheRange",
                                                    {{L::Lock, 3, 0, 10, true},
                                                     {L::Read, 4, 5, 10, false},
                                                     {L::Write, 4, 9, 1, false},
                                                     {L::Read, 4, 10, 5, true},
                                                     {L::Read, 3, 5, 10, true},
                                                     {L::Write, 3, 0, 10, true}}},
                                           LockCase{"AnotherFileIsNotAffected",
                                                    {{L::Lock, 3, 0, 10, true}, {L::Read, 7, 0, 10, true}}},
                                           LockCase{"UnlockNeedsTheLengthThatWasLocked",
                                                    {{L::Lock, 3, 0, 10, true},
                                                     {L::Unlock, 3, 0, 5, false},
                                                     {L::Unlock, 4, 0, 10, false},
                                                     {L::Unlock, 3, 0, 10, true},
                                                     {L::Unlock, 3, 0, 10, false}}},
                                           LockCase{"CloseFreesTheLocks",
                                                    {{L::Lock, 3, 0, 10, true},
                                                     {L::Write, 4, 0, 10, false},
                                                     {L::Close, 3, 0, 0, true},
                                                     {L::Write, 4, 0, 10, true},
                                                     {L::Lock, 3, 0, 1, false}}},
                                           LockCase{"EmptyRangesAndLocks",
                                                    {{L::Lock, 3, 5, 0, true},
                                                     {L::Read, 4, 5, 0, false},
                                                     {L::Read, 4, 0, 5, true},
                                                     {L::Read, 4, 6, 0, true},
                                                     {L::Read, 4, 0, 6, false},
                                                     {L::Lock, 3, 20, 10, true},
                                                     {L::Read, 4, 25, 0, false}}},
                                           LockCase{"WholeFileLockWithLengthAllOnes",
                                                    {{L::Lock, 3, 0, kAll, true},
                                                     {L::Read, 4, 0, 1, false},
                                                     {L::Read, 4, 1u << 20, 16, false},
                                                     {L::Write, 4, (1ull << 62), 1, false},
                                                     {L::Lock, 4, 100, 1, false},
                                                     {L::Read, 3, 12345, 10, true},
                                                     {L::Unlock, 3, 0, kAll, true},
                                                     {L::Read, 4, 12345, 10, true}}},
                                           LockCase{"RangesNearTheTopDoNotWrap",
                                                    {{L::Lock, 3, kAll - 5, 100, true},
                                                     {L::Read, 4, 0, 10, true},
                                                     {L::Read, 4, kAll - 1, 1, false},
                                                     {L::Lock, 4, 10, kAll, false}}},
                                           LockCase{"UnregisteredDescriptorCanDoNothing",
                                                    {{L::Lock, 9, 0, 1, false},
                                                     {L::Read, 9, 0, 1, false},
                                                     {L::Write, 9, 0, 1, false},
                                                     {L::Close, 9, 0, 0, false}}}),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return info.param.name; });

}  // namespace

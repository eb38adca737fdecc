/*
 * Tests how points are read from a byte stream and how earlier points shape the result. A test
 * writes a hand-made hex code to the client end of an in-memory channel, decodes it against a
 * PointHistory and compares the coordinates. Codes that carry a new position also become entry 0
 * of that history, while repeat codes leave it alone, so the history is checked as well as the
 * returned point. Further tests cover point pairs with two histories, the delta tables, skipping
 * without a history, and the history ring itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CS_Channel.h"
#include "MemoryChannelPair.h"
#include "PointDecoder.h"
#include "PointHistory.h"
#include "TestHostTree.h"

using zvtest::hexBytes;

namespace {

// The points in before are pushed in order, so the last one listed becomes entry 0. The flag
// pushed says whether decoding must add the point to the history.
struct PointCase {
    const char* name;
    std::vector<DisplayPoint> before;  // pushed into the history first
    const char* code;
    DisplayPoint expected;
    bool pushed;
};

class PointCodec : public ::testing::Test {
protected:
    void feed(const char* hex) {
        pair.toClient().write(hexBytes(hex));
        pair.toClient().endMessage();
    }
    zvtest::MemoryChannelPair pair;
};

TEST_F(PointCodec, EveryFormDecodesAgainstTheHistory) {
    // The 2-byte form holds 7 bits per axis with 64 added: 20 40 splits into 64 and 64, hence (0,
    // 0). The first byte of a delta code holds the table, the history entry and the top two bits
    // of the index, so 84 00 means table 0, entry 1, index 0: (7, 7) with 16 taken off both axes
    // is (-9, -9).
    const PointCase cases[] = {
        {"2-byte zero", {}, "20 40", {0, 0}, true},
        {"2-byte lowest", {}, "00 00", {-64, -64}, true},
        {"2-byte highest", {}, "3F FF", {63, 63}, true},
        {"3-byte lowest", {}, "40 00 00", {-1024, -512}, true},
        {"3-byte highest", {}, "5F FF FF", {1023, 511}, true},
        {"4-byte lowest", {}, "60 00 00 00", {-8192, -8192}, true},
        {"4-byte highest", {}, "6F FF FF FF", {8191, 8191}, true},
        {"T0 entry 0", {{100, 100}}, "80 00", {84, 84}, true},
        {"T0 entry 1023", {{100, 100}}, "83 FF", {116, 116}, true},
        {"T1 entry 512", {{100, 100}}, "A2 00", {101, 100}, true},
        {"T2 entry 511", {{100, 100}}, "C1 FF", {100, 99}, true},
        {"delta from entry 1", {{7, 7}, {100, 100}}, "84 00", {-9, -9}, true},
        {"repeat newest", {{100, 100}}, "E0", {100, 100}, false},
        {"repeat older", {{1, 2}, {3, 4}}, "E1", {1, 2}, false},
        {"escape", {}, "70 80 83 06 A0 7B", {100000, -5}, true},
        {"escape ignores its low bits", {}, "7F 05 7B", {5, -5}, true},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        PointHistory history;
        for (const DisplayPoint& p : c.before)
            history.push(static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
        // Read before decoding, because a push would replace entry 0.
        const int32_t newestX = history.entryX(0), newestY = history.entryY(0);
        feed(c.code);
        const DisplayPoint got = readPoint(pair.client(), history);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
        if (c.pushed) {
            EXPECT_EQ(history.entryX(0), c.expected.x);
            EXPECT_EQ(history.entryY(0), c.expected.y);
        } else {
            EXPECT_EQ(history.entryX(0), newestX);
            EXPECT_EQ(history.entryY(0), newestY);
        }
        // The cases share one channel, so an unread byte would spill into the next case.
        EXPECT_EQ(pair.client().available(), 0);
    }
}

TEST_F(PointCodec, RepeatLeavesTheHistoryForTheNextRepeat) {
    PointHistory history;
    history.push(100, 100);
    feed("E0 E0");
    EXPECT_EQ(readPoint(pair.client(), history).x, 100);
    const DisplayPoint again = readPoint(pair.client(), history);
    EXPECT_EQ(again.x, 100);
    EXPECT_EQ(again.y, 100);
}

TEST_F(PointCodec, PairAddsTheFirstPointAfterDecodingTheSecond) {
    PointHistory first, second;
    feed("25 54 20 45");  // (10, 20), then (0, 5)
    const DisplayRect r = readPointPair(pair.client(), first, second);
    EXPECT_EQ(r, (DisplayRect{10, 20, 10, 25}));
    EXPECT_EQ(first.entryX(0), 10);
    EXPECT_EQ(first.entryY(0), 20);
    // The second history keeps the relative point.
    EXPECT_EQ(second.entryX(0), 0);
    EXPECT_EQ(second.entryY(0), 5);
}

TEST_F(PointCodec, DeltaTablesHoldTheirEdges) {
    // In table 0 the upper five bits of k select dx and the lower five dy; 15 gives -1 and 16
    // gives 1, so neither axis has a 0. Tables 1 and 2 spend all ten bits on a single axis.
    struct Entry {
        int table, k, dx, dy;
    } entries[] = {
        {0, 0, -16, -16}, {0, 1023, 16, 16}, {0, 15 << 5 | 16, -1, 1}, {1, 0, -512, 0},   {1, 511, -1, 0},
        {1, 512, 1, 0},   {1, 1023, 512, 0}, {2, 0, 0, -512},          {2, 1023, 0, 512},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(testing::Message() << "table " << e.table << " entry " << e.k);
        const PointDelta d = PointDecoder::tableEntry(e.table, e.k);
        EXPECT_EQ(d.dx, e.dx);
        EXPECT_EQ(d.dy, e.dy);
    }
}

TEST_F(PointCodec, SkippingConsumesExactlyOneCode) {
    const char* codes[] = {"20 40", "40 00 00", "60 00 00 00", "70 80 83 06 A0 7B", "E3", "80 00", "DF FF"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        feed(code);
        // This marker follows in a message of its own; reading 5A next proves that skipPoint took
        // neither too few nor too many bytes.
        feed("5A");
        skipPoint(pair.client());
        EXPECT_EQ(pair.client().readByte(), 0x5A);
    }
}

TEST(PointHistoryRing, FortyNinePushesWrapOnceAndKeepTheNewestSixteen) {
    PointHistory history;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(history.entryX(i), 0);
    // The last push is (49, -49), so entry 0 must be 49 and entry 15 must be 34.
    for (int i = 1; i <= 49; ++i) history.push(i, -i);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(history.entryX(k), 49 - k) << k;
        EXPECT_EQ(history.entryY(k), -(49 - k)) << k;
    }
}

}  // namespace

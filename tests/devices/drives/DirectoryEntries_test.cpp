/*
 * Checks the bytes that a directory entry puts on a channel, how it reads them back, and how drive
 * letters are counted in a mask. The fixture joins two channel ends in memory: what one end writes
 * and flushes can be taken as raw bytes or read at the other end. A fixed sample record supplies
 * the times, so the expected bytes differ only in attributes, size and name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestHostTree.h"
#include "drives/FindFileData.h"

using namespace zvtest;

namespace {

// Clearing the record first gives the fields not set below, such as fourthTime, a known value of
// zero.
FileAttribData sample(uint32_t attributes, uint64_t size) {
    FileAttribData r;
    std::memset(&r, 0, sizeof r);
    r.attributes = attributes;
    // The third value is the day of the week, counted from Sunday as 0, and the day of the month
    // follows it.
    r.creationTime = {2024, 3, 0, 17, 8, 30, 5, 0};       // a Sunday
    r.lastAccessTime = {2024, 12, 2, 31, 23, 59, 59, 0};  // a Tuesday
    r.lastWriteTime = {1999, 1, 5, 1, 0, 0, 0, 0};
    r.size = size;
    return r;
}

// Each time is eight 16-bit values, high byte first: 07 E8 is 2024 and 00 11 is the 17th.
const char* const kTimes =
    "07 E8 00 03 00 00 00 11 00 08 00 1E 00 05 00 00 "
    "07 E8 00 0C 00 02 00 1F 00 17 00 3B 00 3B 00 00 "
    "07 CF 00 01 00 05 00 01 00 00 00 00 00 00 00 00";

class Entries : public ::testing::Test {
protected:
    // The flush has to come before take(), so that the bytes have reached the host side.
    std::string written(const FindFileData& entry) {
        entry.Write(&pair.client());
        pair.client().flush();
        return toHex(pair.toHost().take());
    }
    FrameworkTestScope scope;
    MemoryChannelPair pair;
};

TEST_F(Entries, WireFormByteForByte) {
    // The name's two-byte length counts bytes, not characters: the single character U+00E9 gives
    // 00 02. A size of 2^32 + 5 is sent as 01 05, high part first.
    const struct {
        const char* name;
        FileAttribData record;
        const char* fileName;
        std::string expected;
    } rows[] = {
        // attributes, three times, size high, size low, name, empty short name.
        {"ReadWriteFile", sample(0x20, 10), "a.txt",
         std::string("20 ") + kTimes + " 00 0A 00 05 61 2E 74 78 74 00 00"},
        {"SizeAboveFourGiB", sample(0x20, (uint64_t{1} << 32) + 5), "b",
         std::string("20 ") + kTimes + " 01 05 00 01 62 00 00"},
        {"HiddenFolder", sample(0x12, 0), ".git",
         std::string("12 ") + kTimes + " 00 00 00 04 2E 67 69 74 00 00"},
        // U+00E9 as two bytes of modified UTF-8.
        {"NonAsciiName", sample(0x01, 0), "\xC3\xA9",
         std::string("01 ") + kTimes + " 00 00 00 02 C3 A9 00 00"},
        // The name stops where it stops converting.
        {"InvalidUtf8EndsTheName", sample(0x20, 0), "ok\xFFrest",
         std::string("20 ") + kTimes + " 00 00 00 02 6F 6B 00 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FindFileData entry(&row.record, row.fileName, "");
        // Passing the expected text through hexBytes and toHex gives both sides the same
        // formatting.
        EXPECT_EQ(written(entry), toHex(hexBytes(row.expected.c_str())));
    }
}

TEST_F(Entries, NamesAreCutToTheirFields) {
    const FileAttribData r = sample(0x20, 0);
    const std::string longName(300, 'n');
    FindFileData entry(&r, longName.c_str(), "ABCDEFGHIJKLMNOPQ");
    // One place in each field is kept for the terminator, so 300 characters become 259 and the 17
    // of the short name become 13.
    EXPECT_EQ(std::wcslen(entry.fileName()), 259u);
    EXPECT_EQ(std::wcslen(entry.alternateFileName()), 13u);
    // A missing part leaves the entry cleared.
    FindFileData cleared(&r, nullptr, "");
    EXPECT_EQ(cleared.attributes().attributes, 0u);
    EXPECT_STREQ(cleared.fileName(), L"");
}

TEST_F(Entries, ReadIsTheInverseAndCopiesTheLastWriteTime) {
    const FileAttribData r = sample(0x21, (uint64_t{3} << 32) + 7);
    FindFileData entry(&r, "name.bin", "NAME~1.BIN");
    // Here the host end writes and the client end reads, the reverse of written().
    entry.Write(&pair.host());
    pair.host().flush();
    FindFileData back;
    back.Read(&pair.client());
    FileAttribData copy;
    back.GetBCFILEAttribData(&copy);
    EXPECT_EQ(copy.attributes, 0x21u);
    EXPECT_EQ(copy.size, (uint64_t{3} << 32) + 7);
    EXPECT_EQ(copy.creationTime.wDay, 17);
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing the raw bytes is exact.
    EXPECT_EQ(std::memcmp(&copy.fourthTime, &r.lastWriteTime, sizeof(SYSTEMTIME)), 0);
    EXPECT_STREQ(back.fileName(), L"name.bin");
    EXPECT_STREQ(back.alternateFileName(), L"NAME~1.BIN");
}

TEST(DriveMask, CountsLettersOnly) {
    // Only bits 0 to 25 count, A to Z. 0xFC000000 has just the six bits above Z and gives 0, and a
    // full mask gives 26, not 32.
    const struct {
        uint32_t mask;
        int count;
    } rows[] = {{0, 0}, {0x0C, 2}, {0x3FFFFFF, 26}, {0xFC000000u, 0}, {0xFFFFFFFFu, 26}};
    for (const auto& row : rows) EXPECT_EQ(countDrives(row.mask), row.count) << std::hex << row.mask;
}

}  // namespace

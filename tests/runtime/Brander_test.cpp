/*
 * Checks a process-wide object that holds a table of strings, copies them into caller buffers and
 * keeps a mode that changes how a failed copy behaves. At most one shared instance exists, made by
 * create(), by getInstance() or on demand by copyStringByIndex(). A refused creation leaves a code
 * in a static error slot that the first getLastError() clears. As instance and slot outlive a
 * single test, both are reset before each one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "ZEpbr.h"

namespace {

class BranderTest : public testing::Test {
protected:
    void SetUp() override {
        ZEpbr::destroyInstance();
        // Called for its side effect: reading the last error also clears it.
        ZEpbr::getLastError();
    }
    void TearDown() override { ZEpbr::destroyInstance(); }
};

}  // namespace

TEST_F(BranderTest, TableRows) {
    ZEpbr* brander = ZEpbr::getInstance(0);
    ASSERT_NE(brander, nullptr);
    for (int i = 0; i < ZEpbr::kStringCount; ++i) EXPECT_NE(brander->getString(i), nullptr) << i;
    EXPECT_STREQ(brander->getString(ZEpbr::kFolderName), "Talvora");
    EXPECT_STREQ(brander->getString(ZEpbr::kProductName), "Talvora");
    EXPECT_STRNE(brander->getString(ZEpbr::kBrandName), "");
    // An index outside the table, past its end or negative, gives null and not an empty string.
    EXPECT_EQ(brander->getString(34), nullptr);
    EXPECT_EQ(brander->getString(-1), nullptr);
    EXPECT_EQ(brander->reserved(), 0);
}

TEST_F(BranderTest, CopyString) {
    ZEpbr* brander = ZEpbr::getInstance(0);
    ASSERT_NE(brander, nullptr);
    const std::string folder = brander->getString(ZEpbr::kFolderName);
    // The size includes the terminator. The folder name has 7 letters, so size 4 leaves 3 of them,
    // size 7 leaves 6 and size 64 takes all. Indexes 34 and -1 name no string and leave an empty
    // one.
    struct Case {
        int index;
        size_t size;
        std::string expected;
    } cases[] = {
        {24, 1, ""},      {24, 4, folder.substr(0, 3)},
        {24, 64, folder}, {24, folder.size(), folder.substr(0, folder.size() - 1)},
        {34, 8, ""},      {-1, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.size));
        char buffer[80];
        // The marker shows which bytes were written: everything from the text's end up to the size
        // must be zero, and the byte after it must still be the marker.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(brander->copyString(c.index, buffer, c.size), buffer);
        EXPECT_EQ(std::string(buffer), c.expected);
        for (size_t i = c.expected.size(); i < c.size; ++i) EXPECT_EQ(buffer[i], 0) << i;
        EXPECT_EQ(buffer[c.size], '#');  // nothing beyond the size
    }
    char buffer[4] = {'#', '#', '#', '#'};
    // With size 0 there is no room even for a terminator, so the buffer stays as it was.
    EXPECT_EQ(brander->copyString(24, buffer, 0), buffer);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(brander->copyString(24, nullptr, 8), nullptr);

    // Mode 1 leaves the buffer alone when nothing is copied.
    ASSERT_TRUE(brander->setMode(1));
    EXPECT_EQ(brander->getMode(), 1);
    EXPECT_EQ(brander->copyString(99, buffer, sizeof buffer), buffer);
    EXPECT_EQ(buffer[0], '#');
    // Without a mode, which reads as -1, a copy that finds no string empties the buffer again.
    brander->clearMode();
    EXPECT_EQ(brander->getMode(), -1);
    brander->copyString(99, buffer, sizeof buffer);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(BranderTest, CopyStringWide) {
    ZEpbr* brander = ZEpbr::getInstance(0);
    ASSERT_NE(brander, nullptr);
    wchar_t buffer[64];
    std::wmemset(buffer, L'#', 64);
    EXPECT_EQ(brander->copyStringWide(24, buffer, 64), buffer);
    EXPECT_STREQ(buffer, L"Talvora");
    std::wmemset(buffer, L'#', 64);
    // The size counts wide characters and not bytes: 4 holds three letters and the terminator, and
    // element 4 is untouched.
    brander->copyStringWide(24, buffer, 4);
    EXPECT_STREQ(buffer, L"Tal");
    EXPECT_EQ(buffer[4], L'#');
    std::wmemset(buffer, L'#', 64);
    // No string has this index, so all 4 elements given are zeroed.
    brander->copyStringWide(40, buffer, 4);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(brander->copyStringWide(24, nullptr, 4), nullptr);
}

TEST_F(BranderTest, CreationRules) {
    // Mode 1 is refused here with its own code 6, although setMode(1) works on an instance that
    // exists; modes 3 and 100 give 5.
    struct Case {
        int mode;
        bool made;
        int error;
    } cases[] = {{0, true, 0}, {2, true, 0}, {-1, true, 0}, {1, false, 6}, {3, false, 5}, {100, false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // create() also refuses when an instance exists, so the one from the previous case has to
        // go first.
        ZEpbr::destroyInstance();
        ZEpbr* brander = ZEpbr::create(c.mode);
        EXPECT_EQ(brander != nullptr, c.made);
        // Peeking leaves the code in place, so the read after it still finds it.
        EXPECT_EQ(ZEpbr::peekLastError(), c.error);
        EXPECT_EQ(ZEpbr::getLastError(), c.error);
        EXPECT_EQ(ZEpbr::getLastError(), 0);  // cleared by the first read
        EXPECT_EQ(ZEpbr::peekInstance(), brander);
        if (brander) {
            EXPECT_EQ(brander->getMode(), c.mode);
        }
    }

    ZEpbr::destroyInstance();
    ZEpbr* first = ZEpbr::create(0);
    ASSERT_NE(first, nullptr);
    // A second create() fails with code 4 and leaves the first instance alone, while getInstance()
    // returns that one.
    EXPECT_EQ(ZEpbr::create(0), nullptr);
    EXPECT_EQ(ZEpbr::getLastError(), 4);
    EXPECT_EQ(ZEpbr::peekInstance(), first);
    EXPECT_EQ(ZEpbr::getInstance(0), first);

    ZEpbr::destroyInstance();
    EXPECT_EQ(ZEpbr::peekInstance(), nullptr);
    ZEpbr::destroyInstance();  // twice is harmless

    // An object built directly starts without a mode.
    ZEpbr plain;
    EXPECT_EQ(plain.getMode(), -1);
}

TEST_F(BranderTest, CopyStringByIndexMakesTheInstance) {
    char buffer[32];
    // SetUp left no instance, so this call has to make one, and it does so with mode 0.
    EXPECT_EQ(ZEpbr::copyStringByIndex(29, buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "Talvora");
    ASSERT_NE(ZEpbr::peekInstance(), nullptr);
    EXPECT_EQ(ZEpbr::peekInstance()->getMode(), 0);
}

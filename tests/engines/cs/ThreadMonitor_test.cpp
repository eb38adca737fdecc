/*
 * Checks the records of situations that each thread keeps: how they are filled, turned into bytes
 * and back, printed, and kept apart between threads. A typical test takes the calling thread's
 * monitor from the pool, records into it, looks at the bytes through wire() or at the lines
 * formatToLog() sends to the capturing sink, and gives the monitor back with onThreadDetach().
 * Records come in two forms: raw has fixed-width fields and a length that covers what was
 * recorded, while stream has compact numbers and writes its whole data area. Masks on the pool
 * filter situations and debug lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_Exception.h"
#include "CS_Situations.h"
#include "CS_ThreadMonitor.h"
#include "CS_ThreadMonitorPool.h"
#include "CapturingLogSink.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"

using veltrane::FormatArgs;
using veltrane::makeFormatArgs;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
constexpr uint32_t kWarning = 0x40000004u;  // a severity that does not touch the last error
constexpr int kSituation = 3020;

class ThreadMonitorTest : public ::testing::Test {
protected:
    // False is the good result of initialize. Both masks start wide open, and a test that wants
    // filtering narrows them itself.
    void SetUp() override { ASSERT_FALSE(pool.initialize(0xFFFF, 0xFFFFFFFFu)); }

    // Writing does not use the record up: tests go on to log it or write it again. It throws when
    // the monitor holds no items.
    Bytes wire(CS_ThreadMonitor& m) {
        ByteArrayOutputStream bytes;
        DataOutputStream out(&bytes);
        m.write(out);
        return Bytes(bytes.getBuffer(), bytes.getBuffer() + bytes.size());
    }

    // Declared before the pool, so the sink is there before the pool is built and goes after it.
    zvtest::CapturingLogSink::Scope log;
    CS_ThreadMonitorPool pool;
};

template <class... A>
int recordOn(CS_ThreadMonitor& m, int form, uint32_t flags, const wchar_t* format, const A&... a) {
    // The arguments are packed inside the call expression, so the temporaries live until record
    // returns.
    return m.record(form, flags, kModule, kSituation, format, FormatArgs(makeFormatArgs(a...)));
}

// One wide text "h" and the signed value 491: the worked example, raw form.
TEST_F(ThreadMonitorTest, RawFormBytesOfTheWorkedExample) {
    // Numbers are four bytes wide, lowest byte first: 491 is 0x1EB, hence EB 01 00 00. The text
    // length of 8 counts two four-byte characters, the h and its terminating zero. The items take
    // 12 + 16 + 8 = 36 bytes, which with the 12 bytes of header gives 48 or 0x30; the length byte
    // does not count itself.
    const Bytes expected = {
        0x30,                                            // L = 12 + 36 as a compact integer
        0x80, 0x00, 0x00, 0x80, 0xCC, 0x0B, 0x00, 0x00,  // module, situation 3020
        0x00, 0x00, 0x00, 0x00,                          // last error
        0x6D, 0x00, 0x00, 0x00, 0xCC, 0x0B, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80,  // 'm', id, module
        0x73, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,                          // 's', 8 bytes
        0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // "h", 0
        0x64, 0x00, 0x00, 0x00, 0xEB, 0x01, 0x00, 0x00,                          // 'd', 491
    };
    struct Case {
        const char* name;
        FormatArgs args;
    };
    // Named variables keep the packed arguments alive for the whole loop, because the table's
    // entries are built from them.
    const auto wideArgs = makeFormatArgs(L"h", 491);
    const auto narrowArgs = makeFormatArgs("h", 491);
    const Case cases[] = {{"wide text", FormatArgs(wideArgs)},
                          {"narrow text is stored wide", FormatArgs(narrowArgs)}};
    for (const Case& c : cases) {
        CS_ThreadMonitor* m = pool.getMonitor();
        ASSERT_EQ(
            m->record(CS_ThreadMonitor::kRaw, kWarning, kModule, kSituation, L"Host %s on port %d.", c.args),
            0)
            << c.name;
        EXPECT_TRUE(m->hasPending());
        EXPECT_EQ(wire(*m), expected) << c.name;
        pool.onThreadDetach();
    }
}

TEST_F(ThreadMonitorTest, StreamFormBytesOfTheWorkedExample) {
    CS_ThreadMonitor* m = pool.getMonitor();
    ASSERT_EQ(recordOn(*m, CS_ThreadMonitor::kStream, kWarning, L"Host %s on port %d.", L"h", 491), 0);
    // Short compact numbers hold seven bits a byte, highest first, with the top bit set while more
    // follow: 97 4C is 23 * 128 + 76 = 3020, and 9F 74 is 31 * 128 + 116 = 4084.
    const Bytes head = {
        0x00,                          // last error
        0xC0, 0x80, 0x80, 0x10, 0x00,  // module 0x80000080
        0x97, 0x4C,                    // situation 3020
        0x9F, 0x74,                    // D = 4084
    };
    // The type letter takes two bytes here. The text has a two-byte length and no terminating
    // zero, unlike the raw form.
    const Bytes items = {
        0x00, 0x6D, 0x97, 0x4C, 0xC0, 0x80, 0x80, 0x10, 0x00,  // 'm', id, module
        0x00, 0x73, 0x00, 0x01, 0x68,                          // 's', "h"
        0x00, 0x64, 0x83, 0x6B,                                // 'd', 491
    };
    // The data area is written in full however little was recorded, so zeros follow the 9 + 5 + 4
    // = 18 bytes of items.
    Bytes expected(head.size() + CS_ThreadMonitor::kDataSize, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    std::copy(items.begin(), items.end(), expected.begin() + head.size());
    EXPECT_EQ(wire(*m), expected);
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, UnsignedArgumentReadsBackInTheStreamForm) {
    CS_ThreadMonitor* m = pool.getMonitor();
    ASSERT_EQ(recordOn(*m, CS_ThreadMonitor::kStream, kWarning, L"%u", 300u), 0);
    Bytes bytes = wire(*m);
    // 300 is 0x12C, and the prefix 01 in the top two bits marks a two-byte value: 0x4000 + 0x12C =
    // 0x412C.
    const Bytes item = {0x00, 0x75, 0x41, 0x2C};  // 'u', 300 with the two-bit length prefix
    // Skips the 10 bytes of head and the 9 bytes of the 'm' item. These sizes depend on the
    // module, the situation and a last error of 0, which takes one byte.
    EXPECT_TRUE(std::equal(item.begin(), item.end(), bytes.begin() + 10 + 9));
    EXPECT_EQ(m->formatToLog(false), 0);
    EXPECT_EQ(log.sink().lines(),
              std::vector<std::wstring>{L"Situation 3020 occurred in Module 0x80000080, 300\n"});
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, FormatsThatCannotBeRecordedLeaveTheRecordEmpty) {
    const wchar_t* nullText = nullptr;
    // Refused are hex, a width, a doubled percent, too few arguments, an argument of the wrong
    // kind and a null text. A lone 0xFF byte cannot be converted to wide text and has a code of
    // its own.
    struct Case {
        const char* name;
        const wchar_t* format;
        std::vector<veltrane::FormatArg> args;
        int code;
    } cases[] = {
        {"hex conversion", L"%x", {5}, CS_MON_BAD_ARGUMENT},
        {"width", L"%02d", {5}, CS_MON_BAD_ARGUMENT},
        {"doubled percent", L"100%%", {}, CS_MON_BAD_ARGUMENT},
        {"missing argument", L"%d %d", {5}, CS_MON_BAD_ARGUMENT},
        {"text for a number", L"%d", {L"x"}, CS_MON_BAD_ARGUMENT},
        {"null text", L"%s", {nullText}, CS_MON_BAD_ARGUMENT},
        {"invalid narrow text", L"%hs", {"\xff"}, CS_MON_CONVERSION_FAILED},
    };
    for (int form : {CS_ThreadMonitor::kRaw, CS_ThreadMonitor::kStream}) {
        for (const Case& c : cases) {
            CS_ThreadMonitor* m = pool.getMonitor();
            EXPECT_EQ(m->record(form, kWarning, kModule, kSituation, c.format,
                                FormatArgs(c.args.data(), c.args.size())),
                      c.code)
                << c.name << " form " << form;
            EXPECT_FALSE(m->hasPending()) << c.name;
            // The failed call must not leave half a record, so the form goes back to empty
            // whichever form was asked for.
            EXPECT_EQ(m->getForm(), CS_ThreadMonitor::kEmpty) << c.name;
            pool.onThreadDetach();
        }
    }
}

TEST_F(ThreadMonitorTest, ErrorFlagSetsTheLastErrorAndFilteredSituationsKeepOnlyTheHeader) {
    CS_ThreadMonitor* m = pool.getMonitor();
    // With these flags the situation's number becomes the last error. A null format records the
    // situation without arguments.
    EXPECT_EQ(m->record(CS_ThreadMonitor::kStream, 0x60000002u, kModule, 11113, nullptr, FormatArgs()), 0);
    EXPECT_EQ(m->getLastError(), 11113);
    pool.onThreadDetach();
    EXPECT_EQ(pool.getMonitor()->getLastError(), 11113);  // a detach keeps it for the same thread

    pool.setSeverityMask(0x2);
    m = pool.getMonitor();
    // Flag 0x8 is not in mask 0x2, so the situation is filtered. That is no failure: record
    // answers 0 and keeps the number and module, but nothing is pending and the last error stays.
    EXPECT_EQ(m->record(CS_ThreadMonitor::kStream, 0x8, 0x1234, 42, L"%d", FormatArgs(makeFormatArgs(1))), 0);
    EXPECT_FALSE(m->hasPending());
    EXPECT_EQ(m->getSituationId(), 42);
    EXPECT_EQ(m->getModule(), 0x1234u);
    EXPECT_EQ(m->getLastError(), 11113);
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, SeverityAndCategoryTests) {
    struct Case {
        uint32_t flags, mask;
        bool passes;
    } severity[] = {
        {0x40000008, 0xFFFF, true}, {0x8, 0x2, false},       {0x60000002, 0xB, true},
        {0x40000010, 0xB, false},   {0xA, 0xFFFF, true},     {0xA, 0x8, false},
        {0xA, 0x2, false},          {0x40000004, 0x4, true}, {0x40000020, 0xFFFF, true},
    };
    // Every low flag bit must be in the mask: 0xA is 8 + 2 and fails against 0x8 alone and against
    // 0x2 alone. The high bits, such as 0x40000000, do not count.
    for (const Case& c : severity) {
        EXPECT_EQ(CS_ThreadMonitorPool::severityTest(c.flags, c.mask), c.passes)
            << std::hex << c.flags << " " << c.mask;
    }
    struct Category {
        uint32_t module, mask;
        bool passes;
    } category[] = {
        {0x80000080, 0xFFFFFFFF, true},
        {0x80000000, 0xFFFFFFFF, false},
        {0x80100000, 0x00100000, true},
        {0x00000080, 0x7F, false},
    };
    // The top bit of a module does not count: 0x80000000 fails even against a full mask, while
    // 0x80100000 passes through its bit 0x00100000.
    for (const Category& c : category) {
        EXPECT_EQ(CS_ThreadMonitorPool::categoryTest(c.module, c.mask), c.passes) << std::hex << c.module;
    }
}

TEST_F(ThreadMonitorTest, TextLinesLabelOnlyWhatFailedToReachTheHost) {
    // A record of three situations: after a failed send every line but the last
    // carries the label; when nothing was sent, none does.
    for (int form : {CS_ThreadMonitor::kRaw, CS_ThreadMonitor::kStream}) {
        for (bool sendFailed : {false, true}) {
            log.sink().clear();
            CS_ThreadMonitor* m = pool.getMonitor();
            ASSERT_EQ(m->record(form, kWarning, kModule, 11113, L"%d", FormatArgs(makeFormatArgs(-7))), 0);
            // The continue flag adds this situation to the pending record instead of starting a
            // new one.
            ASSERT_EQ(m->record(form, kWarning | CS_FLAG_CONTINUE, 0x80100000u, kSituation, L"%s",
                                FormatArgs(makeFormatArgs(L"Stack Trace: X::y ()"))),
                      0);
            // Joins the situation recorded last, so it prints after that one's text. The value is
            // the largest 32-bit unsigned number and would print as -1 if it were taken as signed.
            ASSERT_EQ(m->recordArgument(kWarning, kModule, 4294967295u), 0);
            ASSERT_EQ(m->record(form, kWarning | CS_FLAG_CONTINUE, kModule, 12, nullptr, FormatArgs()), 0);
            EXPECT_EQ(m->formatToLog(sendFailed), 0);
            std::wstring prefix = sendFailed ? zvtest::CapturingLogSink::kSendFailurePrefix : L"";
            EXPECT_EQ(
                log.sink().lines(),
                (std::vector<std::wstring>{
                    prefix + L"Situation 11113 occurred in Module 0x80000080, -7\n",
                    prefix +
                        L"Situation 3020 occurred in Module 0x80100000, Stack Trace: X::y (), 4294967295\n",
                    L"Situation 12 occurred in Module 0x80000080\n"}))
                << "form " << form << " sendFailed " << sendFailed;
            pool.onThreadDetach();
        }
    }
}

TEST_F(ThreadMonitorTest, ARawSituationWithoutContinueDropsThePendingOne) {
    CS_ThreadMonitor* m = pool.getMonitor();
    ASSERT_EQ(recordOn(*m, CS_ThreadMonitor::kRaw, kWarning, L"%d", 1), 0);
    // Without the continue flag the raw record starts over. Situation 3020 is given up, and the
    // log names it at once, before any formatting, so the loss is visible.
    ASSERT_EQ(m->record(CS_ThreadMonitor::kRaw, CS_FLAG_WARNING, kModule, 77, nullptr, FormatArgs()), 0);
    EXPECT_EQ(log.sink().lines(), std::vector<std::wstring>{
                                      L"Error: 45  Situation 3020 in module 0x80000080 was not reported.\n"});
    log.sink().clear();
    EXPECT_EQ(m->formatToLog(false), 0);
    EXPECT_EQ(log.sink().lines(), std::vector<std::wstring>{L"Situation 77 occurred in Module 0x80000080\n"});
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, RawRecordIsFullBeforeTheAreaEnds) {
    CS_ThreadMonitor* m = pool.getMonitor();
    ASSERT_EQ(m->record(CS_ThreadMonitor::kRaw, kWarning, kModule, 1, nullptr, FormatArgs()), 0);
    int rc = 0, items = 0;
    while ((rc = m->recordArgument(kWarning, kModule, int32_t{5})) == 0) ++items;
    EXPECT_EQ(rc, CS_MON_FULL);
    // 12 bytes of 'm', then 8-byte items while offset + 8 + 16 stays within 4096.
    EXPECT_EQ(items, (4096 - 16 - 12) / 8);
    EXPECT_FALSE(m->hasPending());  // a failure clears the record
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, ReadRoundTripsAndRefusesLengthsBeyondTheRecord) {
    for (int form : {CS_ThreadMonitor::kRaw, CS_ThreadMonitor::kStream}) {
        CS_ThreadMonitor* m = pool.getMonitor();
        ASSERT_EQ(
            m->record(form, 0x60000002u, kModule, 11113, L"%s %u", FormatArgs(makeFormatArgs(L"abc", 9u))),
            0);
        Bytes bytes = wire(*m);
        pool.onThreadDetach();

        CS_ThreadMonitor* other = pool.getMonitor();
        ByteArrayInputStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
        DataInputStream data(&in);
        // The caller names the form, and it must be the one the bytes were written in, since the
        // two layouts differ.
        other->read(data, form);
        EXPECT_EQ(other->getLastError(), 11113);
        EXPECT_EQ(other->getSituationId(), 11113);
        log.sink().clear();
        EXPECT_EQ(other->formatToLog(false), 0);
        EXPECT_EQ(log.sink().lines(),
                  std::vector<std::wstring>{L"Situation 11113 occurred in Module 0x80000080, abc, 9\n"});
        pool.onThreadDetach();
    }
    // The lengths lie just outside the limits: 0x7F is -1, 0x0B is 11 where the header alone takes
    // 12, A0 01 is 32 * 128 + 1 = 4097 where 4096 is the most, and 9F 75 is 4085 where the data
    // area has 4084. The three zeros before a stream length are the last error, module and
    // situation. Form 3 is neither raw nor stream.
    struct Case {
        const char* name;
        int form;
        Bytes bytes;
        int id;
    } cases[] = {
        {"raw length negative", CS_ThreadMonitor::kRaw, {0x7F}, CS_ERR_BAD_RECORD_LENGTH},
        {"raw length below the header", CS_ThreadMonitor::kRaw, {0x0B}, CS_ERR_BAD_RECORD_LENGTH},
        {"raw length 4097", CS_ThreadMonitor::kRaw, {0xA0, 0x01}, CS_ERR_BAD_RECORD_LENGTH},
        {"stream length negative",
         CS_ThreadMonitor::kStream,
         {0x00, 0x00, 0x00, 0x7F},
         CS_ERR_BAD_RECORD_LENGTH},
        {"stream length 4085",
         CS_ThreadMonitor::kStream,
         {0x00, 0x00, 0x00, 0x9F, 0x75},
         CS_ERR_BAD_RECORD_LENGTH},
        {"unknown form", 3, {0x00}, CS_ERR_INVALID_STATE},
    };
    for (const Case& c : cases) {
        CS_ThreadMonitor* m = pool.getMonitor();
        ByteArrayInputStream in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        DataInputStream data(&in);
        try {
            m->read(data, c.form);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const CS_Exception& e) {
            EXPECT_EQ(e.getId(), c.id) << c.name;
        }
        pool.onThreadDetach();
    }
}

TEST_F(ThreadMonitorTest, AHostileRawTextIsRefusedWhenLogged) {
    // 'm' and an 's' item whose byte length runs past the record.
    Bytes bytes = {0x2C, 0x80, 0, 0,    0x80, 1, 0, 0, 0,    0,    0, 0, 0,    0x6D, 0, 0, 0, 1, 0, 0, 0,
                   0x80, 0,    0, 0x80, 0x73, 0, 0, 0, 0xF0, 0xFF, 0, 0, 0x68, 0,    0, 0, 0, 0, 0, 0};
    // Replaces the first byte with 40: 12 bytes of header, 12 of 'm' and 16 of 's'. The value is
    // small enough for a single compact byte.
    bytes[0] = static_cast<uint8_t>(bytes.size() - 1);
    CS_ThreadMonitor* m = pool.getMonitor();
    ByteArrayInputStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    DataInputStream data(&in);
    // The overall length is right, so read accepts the record. The text's own length, 0xFFF0 or
    // 65520 bytes, is refused only when formatToLog walks the items.
    m->read(data, CS_ThreadMonitor::kRaw);
    EXPECT_EQ(m->formatToLog(false), CS_MON_FULL);
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, WritingWithoutItemsThrows) {
    CS_ThreadMonitor* m = pool.getMonitor();
    try {
        // A monitor fresh from the pool has no items, and write throws rather than produce an
        // empty record.
        wire(*m);
        ADD_FAILURE() << "nothing thrown";
    } catch (const CS_Exception& e) {
        EXPECT_EQ(e.getId(), CS_ERR_INVALID_STATE);
    }
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, DebugLinesNeedBothTestsAndFitInALine) {
    pool.setSeverityMask(0xB);
    // Debug lines reach the sink directly, without a record or a call to formatToLog().
    pool.outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, 28, L"CS_ThreadMonitorPool::%hs()",
                            "initialize");
    pool.outputDebugMessage(CS_FLAG_TRACE, CS_MODULE_MONITOR, 1, L"filtered by the severity mask");
    pool.outputDebugMessage(CS_FLAGS_CAUGHT, 0x80000000u, 1, L"filtered by the category mask");
    // "Error: 2 " is 9 characters and the line break is 1, so 1012 letters make 1022. With one
    // letter more the line is dropped whole, not cut short.
    pool.outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, 2, L"%s",
                            std::wstring(1012, L'x'));  // 1022 in all
    pool.outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, 2, L"%s", std::wstring(1013, L'x'));
    auto lines = log.sink().lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"Error: 28 CS_ThreadMonitorPool::initialize()\n");
    EXPECT_EQ(lines[1].size(), 1022u);
}

// Each thread gets a monitor of its own; a detached monitor goes to the next
// thread that needs one, without the last error of its previous thread.
TEST_F(ThreadMonitorTest, MonitorsAreReusedByLaterThreadsWithACleanLastError) {
    CS_ThreadMonitor* first = nullptr;
    CS_ThreadMonitor* second = nullptr;
    CS_ThreadMonitor* third = nullptr;
    int inherited = -1;
    std::atomic<int> step{0};
    // The counter step fixes the order. Thread a keeps its monitor until b has one too (1), then
    // detaches (2); only then does c ask, and b is let go last (3).
    std::thread a([&] {
        first = pool.getMonitor();
        first->record(CS_ThreadMonitor::kStream, 0x60000002u, kModule, 4711, nullptr, FormatArgs());
        EXPECT_EQ(first->getLastError(), 4711);
        while (step < 1) std::this_thread::yield();
        pool.onThreadDetach();
        step = 2;
    });
    std::thread b([&] {
        second = pool.getMonitor();
        EXPECT_EQ(second->getLastError(), 0);
        step = 1;
        while (step < 3) std::this_thread::yield();  // holds its monitor while the third thread asks
        pool.onThreadDetach();
    });
    while (step < 2) std::this_thread::yield();
    std::thread c([&] {
        third = pool.getMonitor();
        inherited = third->getLastError();
        pool.onThreadDetach();
    });
    c.join();
    // Thread b must hold its monitor until c is done. Had it detached earlier, c could have been
    // given that one instead of the first.
    step = 3;
    a.join();
    b.join();
    EXPECT_NE(first, second);
    EXPECT_EQ(third, first);
    EXPECT_EQ(inherited, 0);
    EXPECT_EQ(pool.monitorCount(), 2u);
}

// A thread that uses another thread's monitor changes nothing in it.
TEST_F(ThreadMonitorTest, ANonOwnerCannotTouchTheRecord) {
    CS_ThreadMonitor* mine = pool.getMonitor();
    ASSERT_EQ(recordOn(*mine, CS_ThreadMonitor::kRaw, kWarning, L"%d", 5), 0);
    Bytes before = wire(*mine);
    int codes[4] = {};
    std::thread other([&] {
        // The owner is the thread that took the monitor from the pool. Both forms and both kinds
        // of argument are tried, and each call is refused with a code.
        codes[0] = recordOn(*mine, CS_ThreadMonitor::kRaw, kWarning, L"%d", 6);
        codes[1] = recordOn(*mine, CS_ThreadMonitor::kStream, kWarning, L"%d", 6);
        codes[2] = mine->recordArgument(kWarning, kModule, int32_t{1});
        codes[3] = mine->recordArgument(kWarning, kModule, L"t");
    });
    other.join();
    for (int code : codes) EXPECT_EQ(code, CS_MON_NOT_OWNER);
    // The codes alone would not show that the record was left untouched, so its bytes are compared
    // as well.
    EXPECT_EQ(wire(*mine), before);
    pool.onThreadDetach();
}

TEST_F(ThreadMonitorTest, ThePoolGrowsByTenAndHandsOutTheGhostWithoutATable) {
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> release{false};
    // All twelve threads hold their monitors until the count is taken. One that detached early
    // would free its monitor for reuse, and the count could stay below twelve.
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            pool.getMonitor();
            ++ready;
            while (!release) std::this_thread::yield();
            pool.onThreadDetach();
        });
    }
    while (ready < 12) std::this_thread::yield();
    EXPECT_EQ(pool.monitorCount(), 12u);
    release = true;
    for (auto& t : threads) t.join();

    // This pool is never initialised. getMonitor() still answers an object that can be called, but
    // it refuses to record and its last error stays 0.
    CS_ThreadMonitorPool bare;
    CS_ThreadMonitor* ghost = bare.getMonitor();
    EXPECT_NE(ghost->record(CS_ThreadMonitor::kStream, kWarning, kModule, 1, nullptr, FormatArgs()), 0);
    EXPECT_EQ(ghost->getLastError(), 0);
}

}  // namespace

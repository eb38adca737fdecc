/*
 * Checks Logger through a subclass that keeps what arrives at its virtual methods instead of
 * writing it anywhere. A front-end call ends up in recordMessage with its severity, id and
 * arguments; the log family then also causes a flush, and the hex calls hand their bytes to
 * dumpBuffer. Further tests pin the severity-to-flag mapping, the exact layout of a hex dump and
 * the free functions in veltrane, which pass messages on to the default logger. That default
 * outlives a single test, so the tests that use it clear it before they begin.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CapturingLogSink.h"

using veltrane::FormatArgs;
using veltrane::Logger;
using veltrane::WideFormat;

namespace {

// Has two modes, because a real dump would itself add entries: counting dumps keeps a front end's
// own message the single entry, while running the base dump lets a test read the pieces it
// records.
class RecordingLogger : public Logger {
public:
    struct Entry {
        int severity;
        uint32_t id;
        std::wstring text;
    };
    explicit RecordingLogger(bool countDumps = true) : countDumps_(countDumps) {}
    // The text is formatted during the call, so an entry holds a finished string and does not
    // depend on the arguments afterwards.
    void recordMessage(int severity, uint32_t id, const wchar_t* format, FormatArgs args) override {
        entries.push_back({severity, id, WideFormat::format(format, args)});
    }
    void flush() override { ++flushes; }
    void dumpBuffer(const uint8_t* buffer, int32_t length) override {
        if (countDumps_) {
            ++dumps;
        } else {
            // The base version reports its pieces through this object's own overrides, so they
            // land in entries and flushes.
            Logger::dumpBuffer(buffer, length);
        }
    }
    std::vector<Entry> entries;
    int flushes = 0;
    int dumps = 0;

private:
    bool countDumps_;
};

// Each row makes one call and states what it must leave behind. The log calls flush once and the
// add calls never do; calls without an id record id 0. The hex calls do not share one severity:
// logHex gives 3 with an id and 4 without, addHex gives 5 both ways.
TEST(Logger, EveryFrontEndRecordsOnceWithItsSeverityAndFollowUp) {
    const uint8_t bytes[2] = {1, 2};
    struct Case {
        const char* name;
        std::function<void(Logger&)> call;
        int severity;
        uint32_t id;
        bool flushes, dumps;
    } cases[] = {
        {"log id", [](Logger& l) { l.log(3, 9, L"v%d", 1); }, 3, 9, true, false},
        {"log", [](Logger& l) { l.log(7, L"v%d", 1); }, 7, 0, true, false},
        {"logDebug id", [](Logger& l) { l.logDebug(9, L"v%d", 1); }, 1, 9, true, false},
        {"logDebug", [](Logger& l) { l.logDebug(L"v%d", 1); }, 1, 0, true, false},
        {"logError id", [](Logger& l) { l.logError(9, L"v%d", 1); }, 2, 9, true, false},
        {"logError", [](Logger& l) { l.logError(L"v%d", 1); }, 2, 0, true, false},
        {"logHex id", [&](Logger& l) { l.logHex(9, bytes, 2, L"v%d", 1); }, 3, 9, true, true},
        {"logHex", [&](Logger& l) { l.logHex(bytes, 2, L"v%d", 1); }, 4, 0, true, true},
        {"logInfo id", [](Logger& l) { l.logInfo(9, L"v%d", 1); }, 4, 9, true, false},
        {"logInfo", [](Logger& l) { l.logInfo(L"v%d", 1); }, 4, 0, true, false},
        {"logTrace id", [](Logger& l) { l.logTrace(9, L"v%d", 1); }, 5, 9, true, false},
        {"logTrace", [](Logger& l) { l.logTrace(L"v%d", 1); }, 5, 0, true, false},
        {"logWarning id", [](Logger& l) { l.logWarning(9, L"v%d", 1); }, 6, 9, true, false},
        {"logWarning", [](Logger& l) { l.logWarning(L"v%d", 1); }, 6, 0, true, false},
        {"add id", [](Logger& l) { l.add(3, 9, L"v%d", 1); }, 3, 9, false, false},
        {"add", [](Logger& l) { l.add(0, L"v%d", 1); }, 0, 0, false, false},
        {"addDebug", [](Logger& l) { l.addDebug(L"v%d", 1); }, 1, 0, false, false},
        {"addError id", [](Logger& l) { l.addError(9, L"v%d", 1); }, 2, 9, false, false},
        {"addHex id", [&](Logger& l) { l.addHex(9, bytes, 2, L"v%d", 1); }, 5, 9, false, true},
        {"addHex", [&](Logger& l) { l.addHex(bytes, 2, L"v%d", 1); }, 5, 0, false, true},
        {"addInfo", [](Logger& l) { l.addInfo(L"v%d", 1); }, 4, 0, false, false},
        {"addTrace id", [](Logger& l) { l.addTrace(9, L"v%d", 1); }, 5, 9, false, false},
        {"addWarning", [](Logger& l) { l.addWarning(L"v%d", 1); }, 6, 0, false, false},
    };
    for (const Case& c : cases) {
        // A new logger for each row starts the counters at zero, so one row cannot hide a missing
        // or doubled flush in another.
        CS_RCPtr<RecordingLogger> logger(new RecordingLogger);
        c.call(*logger.get());
        // This has to stop the test on failure, since the checks below index the first entry.
        ASSERT_EQ(logger->entries.size(), 1u) << c.name;
        EXPECT_EQ(logger->entries[0].severity, c.severity) << c.name;
        EXPECT_EQ(logger->entries[0].id, c.id) << c.name;
        EXPECT_EQ(logger->entries[0].text, L"v1") << c.name;
        EXPECT_EQ(logger->flushes, c.flushes ? 1 : 0) << c.name;
        EXPECT_EQ(logger->dumps, c.dumps ? 1 : 0) << c.name;
    }
}

// Severities 0, 1, 3 and 7 share the value 0x40000008, while 2, 4, 5 and 6 each have a low bit of
// their own. Severity 2 alone also carries 0x20000000.
TEST(Logger, SeverityFlags) {
    const uint32_t expected[] = {0x40000008, 0x40000008, 0x60000002, 0x40000008,
                                 0x40000020, 0x40000010, 0x40000004, 0x40000008};
    for (int severity = 0; severity < 8; ++severity) {
        EXPECT_EQ(Logger::severityFlags(severity), expected[severity]) << severity;
    }
}

TEST(Logger, DumpBufferWritesSixteenBytesALineInTracePieces) {
    CS_RCPtr<RecordingLogger> logger(new RecordingLogger(false));
    // The first four bytes sit on both edges of the printable range: 0x1F and 0x7F must show as
    // dots, 0x20 and 0x7E as themselves. The other sixteen are the letters A to P, so A to L
    // finish the first line and M to P fill the second.
    uint8_t bytes[20] = {0x1F, 0x20, 0x7E, 0x7F};
    for (int i = 4; i < 20; ++i) bytes[i] = static_cast<uint8_t>('A' + i - 4);
    logger->dumpBuffer(bytes, 20);
    std::wstring all;
    int fillers = 0;
    for (const auto& e : logger->entries) {
        EXPECT_EQ(e.severity, Logger::kTrace);
        all += e.text;
        if (e.text == L"   ") ++fillers;
    }
    // Each line is one offset piece, sixteen byte columns and one text piece. The second line has
    // 4 bytes and 12 fillers, which makes 36 entries in total.
    EXPECT_EQ(logger->entries.size(), 1u + 16 + 1 + 1 + 4 + 12 + 1);
    // One flush for each entry shows that the pieces are logged and not merely added.
    EXPECT_EQ(logger->flushes, static_cast<int>(logger->entries.size()));
    EXPECT_EQ(fillers, 12);
    EXPECT_EQ(all,
              L"  0000  1f 20 7e 7f 41 42 43 44 45 46 47 48 49 4a 4b 4c  . ~.ABCDEFGHIJKL\n"
              L"  0010  4d 4e 4f 50                                      MNOP\n");

    // A length of zero gives a single message that names the length, with no offset line.
    CS_RCPtr<RecordingLogger> empty(new RecordingLogger(false));
    empty->dumpBuffer(bytes, 0);
    ASSERT_EQ(empty->entries.size(), 1u);
    EXPECT_EQ(empty->entries[0].text, L"  INVALID LENGTH BUFFER: 0");
}

// Asking for the default logger creates one when there is none, and asking again returns the same
// object.
TEST(Logger, DefaultLoggerIsNeverEmptyAndFollowsItsHolder) {
    veltrane::clearDefaultLoggers();
    CS_RCPtr<Logger> plain = veltrane::getDefaultLogger();
    ASSERT_TRUE(plain);
    EXPECT_EQ(veltrane::getDefaultLogger().get(), plain.get());

    // This reference keeps the logger alive after the defaults are cleared, so its entries stay
    // readable and its address cannot be reused by the fresh logger it is compared with below.
    CS_RCPtr<RecordingLogger> mine(new RecordingLogger);
    veltrane::setDefaultLogger(mine.get());
    veltrane::logError(11113, L"%d", 5);
    veltrane::addWarning(L"w");
    veltrane::logFlush();
    ASSERT_EQ(mine->entries.size(), 2u);
    EXPECT_EQ(mine->entries[0].severity, Logger::kError);
    EXPECT_EQ(mine->entries[0].id, 11113u);
    EXPECT_EQ(mine->entries[1].severity, Logger::kWarning);
    // logError and logFlush account for the two flushes; addWarning adds none.
    EXPECT_EQ(mine->flushes, 2);

    veltrane::clearDefaultLoggers();
    CS_RCPtr<Logger> fresh = veltrane::getDefaultLogger();
    EXPECT_NE(fresh.get(), mine.get());
    EXPECT_TRUE(veltrane::createDefaultLogger());
    // Leaves no logger of this test installed for the tests that follow.
    veltrane::clearDefaultLoggers();
}

TEST(Logger, BeforeTheProcessMonitorIsSetNothingIsWritten) {
    zvtest::CapturingLogSink::Scope log;
    // Without this, the calls below could go to a logger left by an earlier test, and an empty
    // sink would prove nothing.
    veltrane::clearDefaultLoggers();
    ASSERT_TRUE(CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFFu));
    const uint8_t bytes[3] = {1, 2, 3};
    veltrane::log(2, 7, L"x %d", 1);
    veltrane::logDebug(L"x");
    veltrane::logError(L"x %s", L"y");
    veltrane::logHex(bytes, 3, L"x");
    veltrane::logInfo(L"x");
    veltrane::logTrace(L"x");
    veltrane::logWarning(L"x");
    veltrane::add(4, L"x");
    veltrane::addError(L"x");
    veltrane::logThreadDetach();
    veltrane::logFlush();
    // Checked before the shutdown, so that only the calls above are judged.
    EXPECT_TRUE(log.sink().lines().empty());
    CS_ProgramMonitor::shutdown();
}

}  // namespace

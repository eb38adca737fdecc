/*
 * Tests the one shared ClientLogManager from initialize to terminate, with its log in a temporary
 * home. Lines come in through the manager's own methods, through veltrane::logError and through
 * ClientLogSink, and the tests read them back from the file. getInstance hands out shared
 * pointers, so terminate only ends access for new callers, and a holder can go on logging until it
 * lets go. The tests without the fixture prepare the home themselves, because its state has to be
 * in place before initialize runs.
 */
#include "ClientLogManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include "PosixRegex.h"
#include <string>
#include <thread>
#include <vector>

#include "ClientLogSink.h"
#include "Logger.h"
#include "ProcessMonitorScope.h"
#include "TempHome.h"

using zvtest::TempHome;

namespace {

// What precedes each message: the time, a tab, a literal 0 and two tabs. The backslashes are
// doubled because this text goes into a regular expression.
const std::string kStamp = "\\d\\d:\\d\\d:\\d\\d\\t0\\t\\t";

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The local pointer keeps the manager alive while the file is read. The name is asked for on each
// call, so the text is found after a rename too; without an instance the result is empty.
std::string logText() {
    std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
    return m ? TempHome::read(m->getFolder() + "/" + m->getFileName()) : std::string();
}

bool contains(const std::string& text, const std::string& pattern) {
    return zvtest::regex_search(text, zvtest::Regex(pattern));
}

// The home is a member, so it exists before SetUp calls initialize and outlives the terminate in
// TearDown. Tests may call terminate themselves; the second call in TearDown then finds no
// instance.
class ClientLogManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ClientLogManager::initialize()); }
    void TearDown() override { ClientLogManager::terminate(); }
    TempHome home;
};

TEST_F(ClientLogManagerTest, EveryLineFormatGoesToTheLogFile) {
    std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getFolder(), home.logs());
    EXPECT_EQ(m->getKeepDays(), 10);
    EXPECT_TRUE(m->log(L"wide \u00e9\n"));
    EXPECT_TRUE(m->log("narrow\n"));
    EXPECT_TRUE(m->logSendFailure(L"Situation 5 occurred in Module 0x80000080\n"));
    EXPECT_TRUE(m->logConnecting(L"host.example", 491, 0x3A01));
    EXPECT_TRUE(m->logConnected(L"host.example", 491, 0x3A01));
    EXPECT_TRUE(m->logClosingConnection(L"host.example"));
    EXPECT_TRUE(m->logCloseStatus(-3));
    // Second 0 falls in 1969 or 1970 depending on the local time zone, so the pattern below takes
    // both years.
    EXPECT_TRUE(m->logConnectionTime(0));
    // This value is too large for a calendar date. The call still returns true, and an error line
    // takes the place of the time.
    EXPECT_TRUE(m->logConnectionTime(INT64_MAX));
    std::string text = logText();
    const char* expected[] = {
        "wide \xc3\xa9\n",
        "narrow\n",
        "Failed to send the following to the host for logging: Situation 5 occurred in Module 0x80000080\n",
        "Attempting to connect to host\\.example on port 491 with options 0x3a01\\.\n",
        "Connected to host\\.example on port 491 with options 0x3a01\\.\n",
        "Closing the connection to host\\.example\\.\n",
        "Received a close request from the host with status code -3\\.\n",
        "Connection time from the host: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d 19(69|70)\n",
        "Error logging the connection time received from the server\\.\n",
    };
    // The patterns are searched one by one, so the order of the lines in the file is not checked.
    // The options 0x3A01 have to appear in lower case hex.
    for (const char* line : expected) EXPECT_TRUE(contains(text, kStamp + line)) << line << "\n" << text;
}

TEST_F(ClientLogManagerTest, FrameworkLinesReachTheFileThroughTheSink) {
    zvtest::ProcessMonitorScope monitors;
    // No manager is passed here; the line has to find the current log by way of the sink, with the
    // 7 filled in and the situation text put in front.
    veltrane::logError(L"Caught exception while executing thread %d.", 7);
    EXPECT_TRUE(contains(
        logText(), kStamp + "Situation 3020 occurred in Module 0x80000080, Caught exception while executing "
                            "thread 7\\.\n"));
}

TEST_F(ClientLogManagerTest, AfterTerminateCallersSkipTheLogButHoldersKeepTheirInstance) {
    EXPECT_TRUE(ClientLogManager::initialize());  // exists already
    std::shared_ptr<ClientLogManager> held = ClientLogManager::getInstance();
    // Taken before terminate, since logText finds no instance afterwards and would return an empty
    // text.
    std::string path = held->getFolder() + "/" + held->getFileName();
    EXPECT_TRUE(ClientLogManager::terminate());
    EXPECT_FALSE(ClientLogManager::getInstance());
    EXPECT_FALSE(veltrane::ClientLogSink::write(L"dropped\n"));
    EXPECT_TRUE(held->log("still mine\n"));
    // Drops the last reference. That destroys the manager, which writes the closing line and
    // closes the file.
    held.reset();
    std::string text = TempHome::read(path);
    // The two lines must follow each other directly and end the file, so terminate itself wrote no
    // closing line while the instance was still held.
    EXPECT_TRUE(contains(text, kStamp + "still mine\n" + kStamp + "Closing client log file\\.$"));
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

// The arguments are host, user and number, while the file name puts the user first. A null
// argument is reported as an error, but the call succeeds and keeps the earlier value: h2 with a
// null user gives "Talvora_u_h2_2__".
TEST_F(ClientLogManagerTest, ConfiguringRenamesOnlyWhenSomethingChanged) {
    zvtest::ProcessMonitorScope monitors;
    std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
    ASSERT_TRUE(m->configureLoggingEnvironment(L"h", L"u", 1));
    std::string first = m->getFileName();
    EXPECT_EQ(first.rfind("Talvora_u_h_1__", 0), 0u) << first;
    ASSERT_TRUE(m->configureLoggingEnvironment(L"h", L"u", 1));
    EXPECT_EQ(m->getFileName(), first);
    ASSERT_TRUE(m->configureLoggingEnvironment(L"h", L"u", 2));
    EXPECT_EQ(m->getFileName().rfind("Talvora_u_h_2__", 0), 0u);
    ASSERT_TRUE(m->configureLoggingEnvironment(L"h2", nullptr, 2));
    EXPECT_EQ(m->getFileName().rfind("Talvora_u_h2_2__", 0), 0u);
    ASSERT_TRUE(m->configureLoggingEnvironment(nullptr, L"v", 2));
    EXPECT_EQ(m->getFileName().rfind("Talvora_v_h2_2__", 0), 0u);
    std::string text = logText();
    EXPECT_TRUE(contains(
        text,
        "Situation 3020 occurred in Module 0x80000080, Null username specified for client log file\\."));
    EXPECT_TRUE(contains(
        text,
        "Situation 3020 occurred in Module 0x80000080, Null hostname specified for client log file\\."));
    size_t renames = 0;
    for (size_t at = 0; (at = text.find("Renaming log file to", at)) != std::string::npos; ++at) ++renames;
    // Five calls but four renames, because the second call repeats the values of the first.
    EXPECT_EQ(renames, 4u);
}

TEST_F(ClientLogManagerTest, EarlierLogsOfThisHostAreHandedOverAndSentOnesMovedToOld) {
    std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
    const std::string logs = home.logs();
    const char* files[] = {"Talvora_u_hostA_1__2020-01-01_00-00-00.log",
                           "Talvora_hostA_2__2020-01-02_00-00-00.log",
                           "Talvora_u_hostB_1__2020-01-01_00-00-00.log", "hostA-notes.txt"};
    for (const char* f : files) std::ofstream((logs + "/" + f).c_str()) << "earlier";
    EXPECT_EQ(m->getFileNamesForTransfer()->size(), 0u);  // no host known yet
    ASSERT_TRUE(m->releaseTransferMap(m->getFileNamesForTransfer()));

    // Its name would match hostA as well, so the two entries below also show that the log in use
    // is left out of the map.
    ASSERT_TRUE(m->configureLoggingEnvironment(L"hostA", L"u", 3));  // the current log names hostA too
    ClientLogManager::TransferMap* map = m->getFileNamesForTransfer();
    ASSERT_EQ(map->size(), 2u);
    std::string sentName;
    {
        // The order of the map is not assumed. Whichever record comes first is marked as sent, and
        // its name is copied for the checks made after the map has been given back.
        TObjectMap<unsigned long, void*>::Iteration walk(*map);
        auto* record = static_cast<ClientLogTransferRecord*>(walk.value());
        record->sent = 1;
        sentName = record->fileName.getChars();
        EXPECT_EQ(std::string(record->fullPath.getChars()), logs + "/" + sentName);
        walk.next();
        auto* other = static_cast<ClientLogTransferRecord*>(walk.value());
        EXPECT_EQ(other->sent, 0);
        EXPECT_EQ(other->error, 0);
    }
    // A map that the manager did not hand out is refused, and the real one can still be released
    // afterwards.
    TObjectMap<unsigned long, void*> stranger;
    EXPECT_FALSE(m->releaseTransferMap(&stranger));
    // Releasing acts on the marks: the record with sent set has its file moved to Old, and the
    // unsent one stays for another try.
    EXPECT_TRUE(m->releaseTransferMap(map));
    EXPECT_TRUE(exists(logs + "/Old/" + sentName));
    EXPECT_FALSE(exists(logs + "/" + sentName));
    int left = 0;
    for (const char* f : files) left += exists(logs + "/" + f) ? 1 : 0;
    // Of the four files only the sent one has left the folder; the log of hostB and the notes were
    // never in the map.
    EXPECT_EQ(left, 3);
}

TEST_F(ClientLogManagerTest, LinesFromManyThreadsNeverInterleave) {
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (auto m = ClientLogManager::getInstance()) {
                    // The line is built first and passed in a single call, since one call is the
                    // unit that must stay whole.
                    m->log(("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::string text = logText();
    // A line broken up by another thread would not match, and the count would fall below 4 * 200 =
    // 800. The single digit for the thread limits kThreads to ten.
    zvtest::Regex line("\\d\\d:\\d\\d:\\d\\d\\t0\\t\\tthread \\d line \\d+\n");
    EXPECT_EQ(zvtest::regexCount(text, line), static_cast<size_t>(kThreads * kLines));
}

TEST_F(ClientLogManagerTest, TerminateWhileOtherThreadsLog) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // The pointer lives only for this statement, so during terminate the last
                // reference may be dropped by one of these threads, which then closes the log.
                if (auto m = ClientLogManager::getInstance()) m->log(L"busy\n");
                veltrane::ClientLogSink::write("through the sink\n");
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ClientLogManager::terminate();
    // An EXPECT, so that a failure does not leave the test early: destroying threads that are not
    // joined would end the whole program.
    EXPECT_FALSE(ClientLogManager::getInstance());
    // Lets the threads run on for a while without an instance, when both ways of logging have to
    // be skipped quietly.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Has to come before the joins, as the loops end only on this flag.
    stop = true;
    for (auto& t : threads) t.join();
}

void makeOld(const std::string& path, time_t modified) {
    { std::ofstream(path.c_str()) << "old"; }
    // Set after the stream above has closed, so that writing the content cannot renew the time.
    timeval times[2] = {{modified, 0}, {modified, 0}};
    utimes(path.c_str(), times);
}

TEST(ClientLogManagerStart, TheCleanerEmptiesOldOfExpiredLogs) {
    TempHome home;
    const std::string old = home.logs() + "/Old";
    // Old has to hold its files before initialize starts the cleaner, which is why the folders are
    // made by hand here.
    ASSERT_EQ(system(("mkdir -p '" + old + "'").c_str()), 0);
    const time_t now = time(nullptr);
    makeOld(old + "/expired.log.txt", now - 11 * 86400);
    makeOld(old + "/expired.txt", now - 11 * 86400);
    makeOld(old + "/recent.log", now - 9 * 86400);
    ASSERT_TRUE(ClientLogManager::initialize());
    ClientLogManager::terminate();  // waits for the cleaner's pass
    // With ten days to keep, eleven days are too old and nine are not. A name with ".log" inside
    // is enough to be deleted, while expired.txt stays in spite of its age.
    EXPECT_FALSE(exists(old + "/expired.log.txt"));
    EXPECT_TRUE(exists(old + "/expired.txt"));
    EXPECT_TRUE(exists(old + "/recent.log"));
}

// Start-up goes on without a client log when its folder cannot be made.
TEST(ClientLogManagerStart, AFolderThatCannotBeMadeLeavesNoLog) {
    TempHome home;
    std::string file = home.path() + "/file";
    { std::ofstream(file.c_str()) << "x"; }
    // A regular file as HOME makes it impossible to create the log folders below it.
    setenv("HOME", file.c_str(), 1);
    EXPECT_FALSE(ClientLogManager::initialize());
    EXPECT_TRUE(ClientLogManager::getInstance());  // half made, for the caller to terminate
    // The instance exists but has no open file, so the write reports failure.
    EXPECT_FALSE(ClientLogManager::getInstance()->log("nowhere\n"));
    ClientLogManager::terminate();
    EXPECT_FALSE(ClientLogManager::getInstance());
    EXPECT_FALSE(veltrane::ClientLogSink::write("skipped\n"));
    // Restored for the clean-up of the temporary home, which is destroyed after this line.
    setenv("HOME", home.path().c_str(), 1);
}

}  // namespace

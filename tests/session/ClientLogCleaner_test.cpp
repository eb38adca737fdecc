/*
 * Checks when a log file counts as expired and which files a ClientLogCleaner removes. The first
 * test feeds the age rule fixed times; the second fills a temporary home with back-dated files,
 * runs one start and join, and then looks at what is left on disk. The join has to come before
 * that look, because the pass runs apart from the test.
 */
#include "ClientLogCleaner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "TempHome.h"

namespace {

// Ten days are 864000 seconds: a file of exactly that age stays, and one of 864001 seconds is
// expired.
TEST(ClientLogCleaner, AgeMustBeAboveTheKeepPeriod) {
    const time_t now = 1700000000;
    const time_t day = 86400;
    struct Case {
        const char* name;
        time_t modified;
        int keepDays;
        bool expired;
    } cases[] = {
        {"exactly ten days", now - 10 * day, 10, false},
        {"ten days and a second", now - 10 * day - 1, 10, true},
        {"new", now, 10, false},
        {"from the future", now + day, 10, false},
        {"negative keep days read as unsigned", now - 1000 * day, -1, false},
        {"zero keep days", now - 1, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientLogCleaner::isExpired(now, c.modified, c.keepDays), c.expired) << c.name;
    }
}

void makeFile(const std::string& path, time_t modified) {
    { std::ofstream(path.c_str()) << "log"; }
    // The unnamed stream above is already closed here. A flush after utimes would set the
    // modification time back to the present.
    timeval times[2] = {{modified, 0}, {modified, 0}};
    utimes(path.c_str(), times);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(ClientLogCleaner, OnePassDeletesOldLogFilesOnly) {
    zvtest::TempHome home;
    const std::string old = home.path();
    const time_t now = time(nullptr);
    const time_t day = 86400;
    // The 60 second margins give the pass time to run after now was read, before d.log reaches ten
    // days itself.
    struct File {
        const char* name;
        time_t modified;
        bool kept;
    } files[] = {
        {"a.log.txt", now - 11 * day, false}, {"b.txt", now - 11 * day, true},       {"c.log", now, true},
        {"d.log", now - 10 * day + 60, true}, {"e.log", now - 10 * day - 60, false},
    };
    for (const File& f : files) makeFile(old + "/" + f.name, f.modified);
    std::wstring folder(old.begin(), old.end());
    {
        ClientLogCleaner cleaner(folder.c_str(), 10);
        ASSERT_TRUE(cleaner.start());
        cleaner.join();
    }
    for (const File& f : files) EXPECT_EQ(exists(old + "/" + f.name), f.kept) << f.name;

    ClientLogCleaner missing(L"/nonexistent/zv-old", 10);
    ASSERT_TRUE(missing.start());
    missing.join();
    ClientLogCleaner none(nullptr, 10);
    ASSERT_TRUE(none.start());
}

}  // namespace

/*
 * Checks the Windows-style helper functions, the bit vector and the pointer queue against the live
 * system: real clocks, errno, environment variables, folders under /tmp and /var/tmp, and the
 * dynamic loader. Fixtures prepare a path in SetUp and delete it with removeTree in TearDown, so a
 * test that fails half way still cleans up. Tests that depend on LOGNAME or HOME hold a ScopedEnv,
 * which changes the environment of the whole process until it goes out of scope. Several tests are
 * tables walked by one loop, where SCOPED_TRACE names the failing row.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>

#include "BooleanVector.h"
#include "MACOSXUtil.h"
#include "PtrQueue.h"

namespace {

// mkdtemp replaces the XXXXXX in place, so the template has to be a writable array and not a
// string literal. On failure the test is marked as failed and an empty string comes back, since
// ASSERT macros cannot be used in a function that returns a value.
std::string makeTempDir() {
    char path[] = "/tmp/zv-platform-XXXXXX";
    const char* made = mkdtemp(path);
    EXPECT_NE(made, nullptr);
    return made ? made : "";
}

// Works depth first, because rmdir needs an empty folder. lstat matters here: a symbolic link
// counts as a non-directory and is unlinked itself, so the contents of its target survive. A path
// that does not exist returns at once, which lets SetUp call this without checking first.
void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (struct dirent* e = readdir(d)) {
                // Without skipping these two entries the recursion would enter the same folder
                // again and climb into its parent.
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    removeTree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A failed ASSERT leaves just this helper, so the calling test keeps running after the failure is
// recorded.
void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    // open applies the umask to the mode and ignores the mode when the file already exists; chmod
    // sets it exactly.
    chmod(path.c_str(), mode);
}

// Sets or unsets an environment variable for one test and puts it back.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not stay
    // valid once the variable is set or unset. A null value means the variable is absent during
    // the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    // Tells a variable that was set to an empty string from one that was not set at all, since
    // m_old is empty in both cases.
    bool m_had = false;
};

// Reads the entry itself, not the target of a link. A failed lstat also gives 0, so a check that
// group and other bits are clear passes for a missing path; callers confirm separately that the
// folder exists.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

// --- time, threads, errors ---------------------------------------------

TEST(PlatformTime, TickCountIsWallClockMillisecondsPast32Bits) {
    // Taking a reading on each side of the call avoids guessing a tolerance. Both bounds are cut
    // to whole milliseconds, so a count from the same clock has to lie within lo..hi.
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    const uint64_t ticks = GetTickCount();
    gettimeofday(&after, nullptr);
    const uint64_t lo = static_cast<uint64_t>(before.tv_sec) * 1000 + before.tv_usec / 1000;
    const uint64_t hi = static_cast<uint64_t>(after.tv_sec) * 1000 + after.tv_usec / 1000;
    EXPECT_GE(ticks, lo);
    EXPECT_LE(ticks, hi);
    // 2^32 milliseconds is about 49.7 days, so a count since 1970 is far above it, while a value
    // cut to 32 bits could not pass.
    EXPECT_GT(ticks, uint64_t{1} << 32);

    const uint64_t m1 = GetMonotonicTickCount();
    const uint64_t m2 = GetMonotonicTickCount();
    // Two calls within the same millisecond may give equal values, so equality is allowed.
    EXPECT_LE(m1, m2);
}

TEST(PlatformTime, ThreadIdsAndLastError) {
    EXPECT_TRUE(pthread_equal(GetCurrentThreadId(), pthread_self()));
    pthread_t other{};
    std::thread t([&] { other = GetCurrentThreadId(); });
    // join has to come before other is read, as it makes the thread's write visible here. The main
    // thread is still alive, so its id cannot have been given to the finished thread.
    t.join();
    EXPECT_FALSE(pthread_equal(other, pthread_self()));

    SetLastError(ENOENT);
    EXPECT_EQ(GetLastError(), ENOENT);
    // Reading errno directly pins the last-error value to errno, so a library call made between
    // SetLastError and GetLastError can change the answer.
    EXPECT_EQ(errno, ENOENT);
    SetLastError(0);
    EXPECT_EQ(GetLastError(), 0);
}

TEST(PlatformTime, SystemTimeAndTmConvertBothWays) {
    // The weekday stands before the day: 4 is Thursday and 29 is the day of the month.
    const SYSTEMTIME st = {2024, 2, 4, 29, 13, 14, 15, 999};
    struct tm tm;
    // The fill makes a field that the conversion skips recognisable, as the tm_yday check below
    // relies on.
    std::memset(&tm, 0x7F, sizeof tm);
    SystemTimeToTm(&st, &tm);
    // struct tm counts years from 1900 and months from 0, so 2024 becomes 124 and February becomes
    // 1. The weekday needs no shift, since both sides count from Sunday as 0.
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 1);
    EXPECT_EQ(tm.tm_wday, 4);
    EXPECT_EQ(tm.tm_mday, 29);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 14);
    EXPECT_EQ(tm.tm_sec, 15);
    EXPECT_EQ(tm.tm_yday, 0x7F7F7F7F);  // untouched

    SYSTEMTIME back;
    TmToSystemTime(&tm, &back);
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 2);
    EXPECT_EQ(back.wDayOfWeek, 4);
    EXPECT_EQ(back.wDay, 29);
    EXPECT_EQ(back.wSecond, 15);
    // struct tm has no milliseconds, so the 999 is lost on the way and must come back as 0, not as
    // whatever back held before.
    EXPECT_EQ(back.wMilliseconds, 0);
}

// --- character sets -----------------------------------------------------

TEST(PlatformText, MultiByteToWideChar) {
    const char* text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a é 😀: 7 bytes, 3 characters
    wchar_t buffer[8];
    // A null buffer asks for the count alone. With -1 the source is read up to its terminator,
    // which is not counted. The last character takes one element because wchar_t has 32 bits here.
    EXPECT_EQ(MultiByteToWideChar(0, 0, text, -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(0, 0, text, 7, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(0, 0, text, 3, nullptr, 0), 2);  // bounded source

    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(MultiByteToWideChar(0, 0, text, -1, buffer, 8), 3);
    // The comparison reads to the terminator, so one must have been stored after the three
    // characters although the result does not count it.
    EXPECT_STREQ(buffer, L"a\u00E9\U0001F600");

    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(MultiByteToWideChar(0, 0, text, -1, buffer, 2), 2);  // no room for more
    EXPECT_EQ(buffer[0], L'a');
    EXPECT_EQ(buffer[1], L'\u00E9');
    // The third element keeps its fill: when the buffer is full, no terminator is stored.
    EXPECT_EQ(buffer[2], L'#');

    // Empty and null sources give 0 while malformed UTF-8 gives -1, so a caller can tell nothing
    // to convert from broken text. A lead byte without its continuation byte is malformed, whether
    // the string ends there or the given length cuts it off.
    EXPECT_EQ(MultiByteToWideChar(0, 0, "", -1, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(0, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(MultiByteToWideChar(0, 0, "ab\xC3", -1, nullptr, 0), -1);
    EXPECT_EQ(MultiByteToWideChar(0, 0, "ab\xC3\xA9", 3, nullptr, 0), -1);  // cut inside a character
    // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow.
    EXPECT_EQ(MultiByteToWideChar(0, 0, "\xED\xA0\x80", -1, buffer, 8), -1);
}

TEST(PlatformText, WideCharToMultiByte) {
    const wchar_t* text = L"a\u00E9\U0001F600";
    char buffer[16];
    // Unlike the other direction, this one counts the terminator: 1 + 2 + 4 bytes plus 1 gives 8.
    // A size of 0 also asks for the count, even when a buffer is passed.
    EXPECT_EQ(WideCharToMultiByte(0, 0, text, -1, nullptr, 0), 8);  // 7 bytes + 1
    EXPECT_EQ(WideCharToMultiByte(0, 0, text, -1, buffer, 0), 8);

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(WideCharToMultiByte(0, 0, text, -1, buffer, 16), 8);
    EXPECT_STREQ(buffer, "a\xC3\xA9\xF0\x9F\x98\x80");

    std::memset(buffer, '#', sizeof buffer);
    // A character is written whole or not at all. The result counts one more than the 3 bytes
    // stored, and the '#' in the fourth byte shows that no terminator is written in this case.
    EXPECT_EQ(WideCharToMultiByte(0, 0, text, -1, buffer, 5), 4);  // 😀 does not fit: 3 bytes written
    EXPECT_EQ(std::string(buffer, 4), "a\xC3\xA9#");

    // The extra byte is counted for an explicit source length too: 'a' and é take 3 bytes and the
    // answer is 4.
    EXPECT_EQ(WideCharToMultiByte(0, 0, text, 2, nullptr, 0), 4);
    EXPECT_EQ(WideCharToMultiByte(text, -1, buffer, 16), 8);
    EXPECT_EQ(WideCharToMultiByte(0, 0, L"", -1, nullptr, 0), 1);
    // In this direction 0 means failure, since even an empty string gives 1. 0xDFFF is a lone
    // surrogate, and 0x7FFFFFFF lies above the last code point, U+10FFFF.
    const wchar_t bad[] = {L'a', static_cast<wchar_t>(0xDFFF), 0};
    EXPECT_EQ(WideCharToMultiByte(0, 0, bad, -1, nullptr, 0), 0);
    const wchar_t huge[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
    EXPECT_EQ(WideCharToMultiByte(0, 0, huge, -1, buffer, 16), 0);
}

// --- per-user folders ---------------------------------------------------

class TempPathTest : public testing::Test {
protected:
    // The process id keeps test processes that run side by side apart. Removing the folder
    // beforehand clears what an aborted run with the same id may have left.
    void SetUp() override {
        m_user = "zvtest" + std::to_string(getpid());
        m_folder = "/var/tmp/zv-" + m_user;
        removeTree(m_folder);
    }
    void TearDown() override { removeTree(m_folder); }

    std::string m_user, m_folder;
};

TEST_F(TempPathTest, MakesAPrivateFolderForTheUser) {
    ScopedEnv logname("LOGNAME", m_user.c_str());
    char buffer[512];
    // The returned length includes the trailing slash but not the terminator.
    const uint32_t n = GetTempPath(sizeof buffer, buffer);
    const std::string expected = m_folder + "/";
    EXPECT_EQ(n, expected.size());
    EXPECT_STREQ(buffer, expected.c_str());
    // The mask selects the bits for group and others, which must all be clear; the owner's bits
    // are not checked.
    EXPECT_EQ(modeOf(m_folder) & 077, 0u);
    struct stat st;
    ASSERT_EQ(lstat(m_folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());

    // An existing folder of ours is fine.
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), n);
}

TEST_F(TempPathTest, ANameThatDoesNotFitAnswersNothing) {
    ScopedEnv logname("LOGNAME", m_user.c_str());
    const std::string expected = m_folder + "/";
    char buffer[512];
    std::memset(buffer, '#', sizeof buffer);
    // A size equal to the length is one byte short, because the terminator needs room as well.
    // Length plus one, tried below, is the smallest size that works.
    EXPECT_EQ(GetTempPath(static_cast<uint32_t>(expected.size()), buffer), 0u);
    // The fill must be gone after a failure, so a caller that uses the buffer anyway sees an empty
    // string and not old text.
    EXPECT_EQ(buffer[0], 0);
    // The fixed start "/var/tmp/zv-" has 12 characters, so here not even that part fits.
    EXPECT_EQ(GetTempPath(11, buffer), 0u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetTempPath(static_cast<uint32_t>(expected.size() + 1), buffer), expected.size());
    EXPECT_EQ(GetTempPath(sizeof buffer, nullptr), 0u);
}

TEST_F(TempPathTest, RefusesAPlantedFolder) {
    ScopedEnv logname("LOGNAME", m_user.c_str());
    char buffer[512];
    const std::string elsewhere = makeTempDir();

    // The link leads to a real private folder of the same user, so a check that followed links
    // would accept it. The entry itself has to be examined.
    ASSERT_EQ(symlink(elsewhere.c_str(), m_folder.c_str()), 0);
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
    unlink(m_folder.c_str());

    writeFile(m_folder, "x");
    EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
    unlink(m_folder.c_str());

    // Giving a folder to another user needs root, so this case runs only there. The id just has to
    // differ from the effective user id 0.
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(m_folder.c_str(), 0777), 0);
        ASSERT_EQ(chown(m_folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(GetTempPath(sizeof buffer, buffer), 0u);
    }
    removeTree(elsewhere);
}

TEST(TempPath, UserNameFallsBack) {
    // A name with '/' cannot name a folder of its own. The folder is left in
    // place: other test processes may be using it.
    ScopedEnv logname("LOGNAME", "../../etc");
    char buffer[512];
    // Repeats the expected order of choice: LOGNAME is refused for its slashes, then comes the
    // login name, then "unknown". getlogin can return null, for instance without a terminal.
    const char* login = getlogin();
    const std::string user = login && *login && !std::strchr(login, '/') ? login : "unknown";
    const uint32_t n = GetTempPath(sizeof buffer, buffer);
    // A result of 0 is accepted because the test does not prepare this folder, and it may already
    // exist with another owner.
    if (n != 0) {
        EXPECT_STREQ(buffer, ("/var/tmp/zv-" + user + "/").c_str());
    }
}

class ProfilePathTest : public testing::Test {
protected:
    void SetUp() override { m_home = makeTempDir(); }
    void TearDown() override { removeTree(m_home); }

    std::string m_home;
};

TEST_F(ProfilePathTest, BuildsThePathAndMakesAPrivateFolder) {
    ScopedEnv home("HOME", m_home.c_str());
    char buffer[kProfilePathMax];
    // The scratch home starts empty, so this call has to create the application folder itself. The
    // second call below then meets an existing folder and must accept it.
    ASSERT_TRUE(GetProfilePath("ClientID.dat", buffer, "Talvora"));
    EXPECT_EQ(std::string(buffer), m_home + "/.Talvora/ClientID.dat");
    EXPECT_TRUE(IsDirectory((m_home + "/.Talvora").c_str()));
    EXPECT_EQ(modeOf(m_home + "/.Talvora") & 077, 0u);
    EXPECT_TRUE(GetProfilePath("host..dat", buffer, "Talvora"));  // dots inside a name are fine
}

TEST_F(ProfilePathTest, RefusesWithoutTouchingTheBuffer) {
    char buffer[kProfilePathMax];
    {
        // The null value unsets HOME for this block. The destructor puts the old value back before
        // the next ScopedEnv saves it.
        ScopedEnv home("HOME", nullptr);
        std::strcpy(buffer, "untouched");
        EXPECT_FALSE(GetProfilePath("x", buffer, "Talvora"));
        EXPECT_STREQ(buffer, "untouched");
    }
    ScopedEnv home("HOME", m_home.c_str());
    // Five rows have a bad file name and three a bad application name. The other half of each pair
    // is valid, so a refusal has one cause.
    struct Case {
        const char* file;
        const char* application;
    } cases[] = {
        {"../x", "Talvora"}, {"a/b", "Talvora"}, {"..", "Talvora"}, {".", "Talvora"},
        {"", "Talvora"},     {"x", "a/b"},       {"x", ".."},       {"x", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.application);
        std::strcpy(buffer, "untouched");
        EXPECT_FALSE(GetProfilePath(c.file, buffer, c.application));
        EXPECT_STREQ(buffer, "untouched");
    }
    // The first five rows name a valid application, so its folder would exist now if it were
    // created before the file name is checked.
    EXPECT_FALSE(PathExists((m_home + "/.Talvora").c_str()));

    // A path longer than the buffer fails instead of being cut.
    const std::string longName(600, 'n');
    EXPECT_FALSE(GetProfilePath(longName.c_str(), buffer, "Talvora"));
    // The scratch folder's name alone has 23 characters, so the path cannot fit in 16 bytes
    // whatever follows it.
    char small[16];
    EXPECT_FALSE(GetProfilePath("x", small, "Talvora", sizeof small));
}

// Puts a link, a plain file and, as root, a folder of another user where the application folder
// belongs. Each obstacle is removed before the next is set up, since symlink, open and mkdir need
// the name free.
TEST_F(ProfilePathTest, RefusesAPlantedFolder) {
    ScopedEnv home("HOME", m_home.c_str());
    char buffer[kProfilePathMax];
    const std::string folder = m_home + "/.Talvora";
    const std::string elsewhere = makeTempDir();
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    EXPECT_FALSE(GetProfilePath("x", buffer, "Talvora"));
    unlink(folder.c_str());

    writeFile(folder, "x");
    EXPECT_FALSE(GetProfilePath("x", buffer, "Talvora"));
    unlink(folder.c_str());

    if (geteuid() == 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(GetProfilePath("x", buffer, "Talvora"));
    }
    removeTree(elsewhere);
}

// The "threadsafe" style runs the test binary again for the death statement instead of only
// forking. The texts are matched against stderr and contain the checked expression, so renaming
// one of those parameters breaks this test.
TEST(ProfilePathDeathTest, NullArgumentsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char buffer[kProfilePathMax];
    EXPECT_DEATH(GetProfilePath("x", nullptr, "a"), "strPath != NULL");
    EXPECT_DEATH(GetProfilePath(nullptr, buffer, "a"), "strFileName != NULL");
    EXPECT_DEATH(GetProfilePath("x", buffer, nullptr), "application != NULL");
}

// --- files and directories ----------------------------------------------

class PathHelpersTest : public testing::Test {
protected:
    // The names f and s appear in the expected sets of the listing test and the 10 bytes are
    // ordinary filler, so a new entry here means changing that table.
    void SetUp() override {
        m_dir = makeTempDir();
        writeFile(m_dir + "/f", "0123456789");
        ASSERT_EQ(mkdir((m_dir + "/s").c_str(), 0755), 0);
    }
    void TearDown() override { removeTree(m_dir); }

    std::string m_dir;
};

TEST_F(PathHelpersTest, ExistenceAndParts) {
    const std::string d = m_dir;
    EXPECT_TRUE(PathExists((d + "/f").c_str()));
    EXPECT_TRUE(PathExists((d + "/s/").c_str()));
    EXPECT_FALSE(PathExists((d + "/none").c_str()));
    EXPECT_FALSE(PathExists(nullptr));
    EXPECT_TRUE(IsDirectory((d + "/s/").c_str()));
    EXPECT_TRUE(IsDirectory("/"));
    EXPECT_FALSE(IsDirectory((d + "/f").c_str()));

    // The four helpers share one signature, so a function pointer lets a single table drive them.
    // The rows show that GetDirectoryPart looks at the disk: "/s/" stays a folder of its own,
    // while for the file f the answer is its parent. GetFileNamePart answers false for a folder
    // and for a missing path.
    struct Case {
        bool (*helper)(std::string&, const char*);
        const char* name;
        std::string path;
        std::string out;
        bool answer;
    } cases[] = {
        {GetDirectoryPart, "dir", d + "/s/", d + "/s", true},
        {GetDirectoryPart, "dir", d + "/f", d, true},
        {GetDirectoryPart, "dir", d + "/none/x", d + "/none", true},
        {GetDirectoryPart, "dir", "/top-level-entry-zv", "/", true},
        {GetDirectoryPart, "dir", "/", "/", true},
        {GetFileNamePart, "file", d + "/f", "f", true},
        {GetFileNamePart, "file", d + "/f/", "f", true},
        {GetFileNamePart, "file", d + "/s", "", false},
        {GetFileNamePart, "file", d + "/none", "", false},
        {GetParentDirectory, "parent", "/a/b/c", "/a/b", true},
        {GetParentDirectory, "parent", "/a/b/", "/a", true},
        {GetParentDirectory, "parent", "/top", "/", true},
        {GetParentDirectory, "parent", "name", "", false},
        {GetSearchPattern, "pattern", "/a/*.*", "*", true},
        {GetSearchPattern, "pattern", "/a/*.txt", "*.txt", true},
        {GetSearchPattern, "pattern", "*.*", "*", false},
        {GetSearchPattern, "pattern", "a/b/", "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        std::string out = "junk";
        EXPECT_EQ(c.helper(out, c.path.c_str()), c.answer);
        // The output is compared on a false answer too, except for GetDirectoryPart. A missing
        // file must turn "junk" into an empty string, and a bare "*.*" still yields "*" although
        // the answer is false for want of a folder.
        if (c.answer || c.helper != GetDirectoryPart) {
            EXPECT_EQ(out, c.out);
        }
    }
    std::string out;
    EXPECT_FALSE(GetDirectoryPart(out, "bare-name-zv"));

    JoinPath(out, "/a", "b");
    EXPECT_EQ(out, "/a/b");
    JoinPath(out, "/a/", "b");
    EXPECT_EQ(out, "/a/b");
    // A null part leaves the output as it was, so the result of the previous call is still there.
    JoinPath(out, nullptr, "c");
    EXPECT_EQ(out, "/a/b");
    JoinPath(out, "/a", nullptr);
    EXPECT_EQ(out, "/a/b");
}

TEST_F(PathHelpersTest, ReadDirectoryFiltersByPattern) {
    writeFile(m_dir + "/a.txt", "");
    writeFile(m_dir + "/b.log", "");
    writeFile(m_dir + "/.hidden.txt", "");
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"*.txt", {"a.txt", ".hidden.txt"}},
        {"?", {".", "f", "s"}},  // no special rule for a leading dot
        {"*", {".", "..", "f", "s", "a.txt", "b.log", ".hidden.txt"}},
        {"none*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Reading uses up the stream, so each pattern gets a new one. Names go into a set because
        // the order of directory entries is not defined.
        DIR* dir = OpenDirectory(m_dir.c_str());
        ASSERT_NE(dir, nullptr);
        std::set<std::string> names;
        while (struct dirent* e = ReadDirectory(dir, c.pattern)) names.insert(e->d_name);
        CloseDirectory(dir);
        EXPECT_EQ(names, c.names);
    }
    // Closing null must do nothing, so the result of a failed OpenDirectory can be passed on.
    CloseDirectory(nullptr);
    EXPECT_EQ(OpenDirectory((m_dir + "/none").c_str()), nullptr);
}

TEST_F(PathHelpersTest, StatToFindDataAttributesTimesAndSize) {
    // The rows show how the bits combine: 0x01 without write permission, 0x04 without read
    // permission, 0x10 for a folder, and 0x20 for a file that has neither of the first two. Mode
    // 0000 gives 0x01 | 0x04 = 0x05, and a folder with 0555 gives 0x10 | 0x01 = 0x11.
    struct Case {
        const char* name;
        bool directory;
        mode_t mode;
        uint32_t attributes;
    } cases[] = {
        {"rw", false, 0644, 0x20},   {"ro", false, 0444, 0x01},    {"wo", false, 0200, 0x04},
        {"none", false, 0000, 0x05}, {"other", false, 0606, 0x20}, {"dir", true, 0755, 0x10},
        {"rodir", true, 0555, 0x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir + "/" + c.name;
        if (c.directory)
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            writeFile(path, "0123456789");
        // The exact mode is set after creation, because mkdir applies the umask and writeFile used
        // its default.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        FileAttribData record;
        std::memset(&record, 0x55, sizeof record);
        StatToFindData(&record, &st);
        EXPECT_EQ(record.attributes, c.attributes);
        // st_size of a folder depends on the file system, so the record must hold 0 for it.
        EXPECT_EQ(record.size, c.directory ? 0u : 10u);
    }

    // 2024-02-29 13:14:15 UTC, a Thursday.
    const std::string path = m_dir + "/f";
    // The first element is the access time and the second the modification time. Using a leap day
    // exposes mistakes in the calendar, and UTC values make the result independent of the
    // machine's time zone.
    struct timespec times[2] = {{1709212455, 0}, {1709212455, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    FileAttribData record;
    StatToFindData(&record, &st);
    for (const SYSTEMTIME* t : {&record.lastWriteTime, &record.lastAccessTime}) {
        EXPECT_EQ(t->wYear, 2024);
        EXPECT_EQ(t->wMonth, 2);
        EXPECT_EQ(t->wDayOfWeek, 4);
        EXPECT_EQ(t->wDay, 29);
        EXPECT_EQ(t->wHour, 13);
        EXPECT_EQ(t->wMinute, 14);
        EXPECT_EQ(t->wSecond, 15);
        EXPECT_EQ(t->wMilliseconds, 0);
    }
    // utimensat cannot set this time, so the year has just a lower bound.
    EXPECT_GE(record.creationTime.wYear, 2024);
}

// --- clipboard, libraries -----------------------------------------------

TEST(PlatformClipboard, Bookkeeping) {
    // The address of a local serves as an opaque handle. It is cleared before the test ends, so
    // the shared state does not keep a dangling pointer.
    int clipboard = 0;
    SetActiveClipboard(&clipboard);
    EXPECT_EQ(GetActiveClipboard(), &clipboard);
    SetActiveClipboard(nullptr);
    EXPECT_EQ(GetActiveClipboard(), nullptr);

    SetClipboardPendingFlag(true);
    EXPECT_TRUE(GetClipboardPendingFlag());
    SetClipboardPendingFlag(false);
    EXPECT_FALSE(GetClipboardPendingFlag());

    // The range runs from 0xC000 to 0xFFFF, both included, with a row on each side of both edges.
    // 0x10000 also shows that the upper bits are not cut off first.
    const struct {
        unsigned format;
        bool registered;
    } formats[] = {{1, false}, {0xBFFF, false}, {0xC000, true}, {0xFFFF, true}, {0x10000, false}};
    for (const auto& f : formats) EXPECT_EQ(IsRegisteredClipboardFormat(f.format), f.registered) << f.format;
}

TEST(PlatformLibraries, GetProcAddress) {
    // A null name gives a handle for the program itself, through which symbols of the libraries
    // loaded with it, such as malloc, can be found.
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(GetProcAddress(self, "malloc"), nullptr);
    EXPECT_EQ(GetProcAddress(self, "no_such_symbol_zv"), nullptr);
    // glibc's dlsym treats a null handle as the default search scope and would find malloc, so
    // null has to be refused before that call.
    EXPECT_EQ(GetProcAddress(nullptr, "malloc"), nullptr);
}

// --- BooleanVector --------------------------------------------------------

TEST(BooleanVector, InitAndSingleBits) {
    BooleanVector v;
    ASSERT_TRUE(v.init(9, true));
    // 9 bits need (9 + 7) / 8 = 2 bytes. The fill covers whole bytes, so the spare bits of the
    // second are 1 as well, yet testBit(9) must be false because the limit is the bit count.
    EXPECT_EQ(v.byteCount(), 2);
    EXPECT_EQ(v.data()[0], 0xFF);
    EXPECT_EQ(v.data()[1], 0xFF);
    EXPECT_TRUE(v.testBit(8));
    EXPECT_FALSE(v.testBit(9));
    EXPECT_FALSE(v.testBit(-1));

    ASSERT_TRUE(v.init(12, false));
    EXPECT_EQ(v.data()[0], 0);
    v.setBit(3);
    v.setBit(11);
    v.setBit(12);  // outside: ignored
    v.setBit(-1);
    // Bit i lies in byte i / 8 at position i % 8, counted from the lowest bit. Bits 3 and 11 both
    // have position 3, which is 0x08 in their bytes.
    EXPECT_EQ(v.data()[0], 0x08);
    EXPECT_EQ(v.data()[1], 0x08);
    v.clearBit(3);
    v.clearBit(100);
    EXPECT_FALSE(v.testBit(3));
    // Bit 0 is printed first, so bit 11 is the last of the twelve characters.
    EXPECT_EQ(v.toString(), "000000000001");

    ASSERT_TRUE(v.init(0, true));
    EXPECT_EQ(v.byteCount(), 0);
    EXPECT_FALSE(v.testBit(0));
    v.setBit(0);
    EXPECT_EQ(v.toString(), "");
}

TEST(BooleanVector, RangesAndSearches) {
    BooleanVector v;
    ASSERT_TRUE(v.init(20, false));
    // Both ends belong to the range: 3 to 17 sets 15 bits.
    v.setRange(3, 17);
    EXPECT_EQ(v.toString(), "00011111111111111100");
    v.clearRange(5, 6);
    EXPECT_EQ(v.toString(), "00011001111111111100");
    // Ranges are cut to the vector: -5..3 clears bits 0 to 3, and 19..40 sets bit 19 alone.
    v.clearRange(-5, 3);
    v.setRange(19, 40);
    EXPECT_EQ(v.toString(), "00001001111111111101");
    v.setRange(9, 9);
    v.clearRange(10, 10);
    EXPECT_EQ(v.toString(), "00001001110111111101");

    // The first bit of the range becomes the lowest bit of the result: 1 + 8 + 16 + 32 + 128 =
    // 0xB9.
    EXPECT_EQ(v.getBits(4, 11), 0xB9u);  // bits 4..11 = 1,0,0,1,1,1,0,1
    // 0xA is binary 1010, so bits 1 and 3 are set, which prints as "0101".
    v.setBits(0, 3, 0xA);
    EXPECT_EQ(v.toString().substr(0, 4), "0101");
    EXPECT_EQ(v.getBits(0, 3), 0xAu);

    // Set at this point are bits 1, 3, 4, 7 to 9, 11 to 17 and 19. A search that finds nothing, or
    // starts past the end, gives -1.
    EXPECT_EQ(v.nextSetBit(0), 1);
    EXPECT_EQ(v.nextSetBit(5), 7);
    EXPECT_EQ(v.nextSetBit(20), -1);
    EXPECT_EQ(v.nextClearBit(7), 10);
    EXPECT_EQ(v.nextClearBit(11), 18);
    v.setBit(18);
    EXPECT_EQ(v.nextClearBit(11), -1);
    v.clearAll();
    EXPECT_EQ(v.nextSetBit(0), -1);
    // A negative start is treated as 0, and the start position itself is examined.
    EXPECT_EQ(v.nextClearBit(-3), 0);

    BooleanVector wide;
    ASSERT_TRUE(wide.init(200, false));
    // 60..130 spans 71 bits but the value carries 64, so bits 60 to 123 are set and 124 is the
    // first clear one. getBits stops after 64 bits in the same way.
    wide.setBits(60, 130, ~uint64_t{0});  // 64 bits at most
    EXPECT_EQ(wide.nextSetBit(0), 60);
    EXPECT_EQ(wide.nextClearBit(60), 124);
    EXPECT_EQ(wide.getBits(60, 200), ~uint64_t{0});
}

TEST(BooleanVector, AttachCopyAndClone) {
    uint8_t storage[2] = {0x01, 0x80};
    {
        BooleanVector attached;
        // This form of init works on the caller's bytes in place, so setBit(1) turns the first
        // byte from 0x01 into 0x03.
        attached.init(storage, 16);
        EXPECT_TRUE(attached.testBit(0));
        EXPECT_TRUE(attached.testBit(15));
        attached.setBit(1);

        // The clone has storage of its own, so clearing its bit 0 leaves the attached vector
        // alone. The caller has to delete it.
        BooleanVector* copy = attached.clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->toString(), attached.toString());
        copy->clearBit(0);
        EXPECT_TRUE(attached.testBit(0));
        delete copy;

        BooleanVector small;
        ASSERT_TRUE(small.init(10, true));
        // The target keeps its own length: the first 10 of the 16 bits are taken and bit 15 is
        // dropped.
        small.copyFrom(attached);
        EXPECT_EQ(small.toString(), "1100000000");
    }  // caller storage stays the caller's
    EXPECT_EQ(storage[0], 0x03);
}

// --- PtrQueue ---------------------------------------------------------------

namespace {

// Compares the pointer values themselves, as the made-up pointers in these tests refer to no
// memory.
struct SameValue : PtrQueue::Predicate {
    bool matches(void* callerValue, void* nodeValue) const override { return callerValue == nodeValue; }
};

void* ptr(intptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace

TEST(PtrQueue, PushPopAtBothEnds) {
    PtrQueue q;
    q.init();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.popFront(), nullptr);
    EXPECT_EQ(q.popBack(), nullptr);
    EXPECT_EQ(q.front(), nullptr);

    q.pushBack(ptr(1));
    q.pushBack(ptr(2));
    // ptr(0) is a null pointer stored as a real entry. popFront then gives the same answer as for
    // an empty queue, and isEmpty is what tells the two apart.
    q.pushFront(ptr(0));
    q.pushBack(ptr(-1));  // markers are ordinary values
    EXPECT_EQ(q.front(), ptr(0));
    EXPECT_EQ(q.back(), ptr(-1));
    EXPECT_EQ(q.popFront(), ptr(0));
    EXPECT_EQ(q.popBack(), ptr(-1));
    EXPECT_EQ(q.popFront(), ptr(1));
    EXPECT_EQ(q.popFront(), ptr(2));
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.popFront(), nullptr);
}

// A null value in the middle must not stop clear; the leak checker of the
// sanitizer build sees any node left behind.
TEST(PtrQueue, ClearFreesEveryNode) {
    PtrQueue q;
    // A clear that popped until it saw nullptr would stop at the fifth entry and leave five nodes
    // behind.
    for (intptr_t i = 1; i <= 10; ++i) q.pushBack(i == 5 ? nullptr : ptr(i));
    q.clear();
    EXPECT_TRUE(q.isEmpty());
    // Both ends must be reset, or the next pushBack would link to a freed node.
    EXPECT_EQ(q.back(), nullptr);
    q.pushBack(ptr(7));
    EXPECT_EQ(q.popBack(), ptr(7));

    PtrQueue dropped;
    dropped.pushBack(nullptr);
    dropped.pushBack(ptr(3));
}  // the destructor frees what is left

TEST(PtrQueue, FindRemoveAndMoveToFront) {
    PtrQueue q;
    for (intptr_t i = 1; i <= 4; ++i) q.pushBack(ptr(i));
    const SameValue same;
    EXPECT_EQ(q.find(same, ptr(3)), ptr(3));
    EXPECT_EQ(q.find(same, ptr(9)), nullptr);
    // The order goes from 1,2,3,4 to 3,1,2,4; the others keep their relative order.
    EXPECT_TRUE(q.moveToFront(same, ptr(3)));
    EXPECT_FALSE(q.moveToFront(same, ptr(9)));
    EXPECT_TRUE(q.moveToFront(same, ptr(3)));  // already first
    EXPECT_EQ(q.remove(same, ptr(4)), ptr(4));
    EXPECT_EQ(q.remove(same, ptr(4)), nullptr);
    // Removing the last node has to move the back of the queue to its neighbour, 2.
    EXPECT_EQ(q.back(), ptr(2));
    EXPECT_EQ(q.popFront(), ptr(3));
    EXPECT_EQ(q.popFront(), ptr(1));
    EXPECT_EQ(q.popFront(), ptr(2));
    EXPECT_TRUE(q.isEmpty());
}

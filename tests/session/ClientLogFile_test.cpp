/*
 * Runs ClientLogFile_LINUX against real folders below a temporary HOME and reads the resulting
 * files back from disk. The tests follow a log through its life: init makes the folders and the
 * header, write adds stamped lines, renameFile moves the open file, and destruction adds the
 * closing line. Checks that need the closing line therefore put the log in an inner block and read
 * after it. The remaining tests cover name cleaning, the private folder rules and what is reported
 * when init fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include "PosixRegex.h"
#include <string>
#include <vector>

#include "CapturingLogSink.h"
#include "ClientLogFile_LINUX.h"
#include "ProcessMonitorScope.h"
#include "TempHome.h"

using zvtest::TempHome;

namespace {

// Uses lstat, so a symbolic link that points to a folder does not count as a folder.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mask drops the file type bits and keeps permissions with the set-id and sticky bits. If
// lstat fails, the zeroed struct gives 0, which cannot pass for 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Empty lines are kept, and a last piece without a line end is still a line, but a final line end
// adds nothing: "a\n\nb" and "a\n\nb\n" both give "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Gives an empty string if the command cannot be run or prints nothing. The line end is cut off
// because splitLines has removed it from the text this is compared with.
std::string unameLine() {
    std::string line;
    if (FILE* p = popen("uname -a", "r")) {
        char buf[512];
        if (fgets(buf, sizeof buf, p) != nullptr) line = buf;
        pclose(p);
    }
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

TEST(ClientLogFile, FirstRunMakesTheFoldersAndWritesHeaderAndLines) {
    TempHome home;
    std::string path;
    {
        ClientLogFile_LINUX log;
        ASSERT_TRUE(log.init());
        EXPECT_TRUE(isDirectory(home.path() + "/.Talvora"));
        EXPECT_TRUE(isDirectory(home.logs()));
        EXPECT_TRUE(isDirectory(home.logs() + "/Old"));
        EXPECT_EQ(log.getFolder(), home.logs());
        zvtest::Regex name("Talvora__\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d__" + std::to_string(getpid()) +
                        "\\.log");
        EXPECT_TRUE(zvtest::regex_match(log.getFileName(), name)) << log.getFileName();
        path = log.getFullPath();
        EXPECT_EQ(path, home.logs() + "/" + log.getFileName());
        EXPECT_TRUE(log.write(L"first \u00e9\n"));
        EXPECT_TRUE(log.write("no line end"));
        // Since the write before had no line end, this one continues the same line, with a stamp
        // of its own in the middle.
        EXPECT_TRUE(log.write(L"next\n"));
    }
    std::vector<std::string> lines = splitLines(TempHome::read(path));
    // Seven header lines, "first", the joined line and the closing line make ten. This has to be
    // an ASSERT, as the checks below index into the vector.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Opened log for Talvora process ID " + std::to_string(getpid()));
    // The day of the month is padded with a space below ten, as in "Jan  5", hence the class that
    // takes a space or a digit.
    EXPECT_TRUE(zvtest::regex_match(
        lines[1], zvtest::Regex("Local date and time: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
        << lines[1];
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "System Information");
    EXPECT_EQ(lines[4], unameLine());
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Local Time\tThread\t\tMessage");
    const std::string stamp = "\\d\\d:\\d\\d:\\d\\d\\t0\\t\\t";
    EXPECT_TRUE(zvtest::regex_match(lines[7], zvtest::Regex(stamp + "first \xc3\xa9"))) << lines[7];
    EXPECT_TRUE(zvtest::regex_match(lines[8], zvtest::Regex(stamp + "no line end" + stamp + "next"))) << lines[8];
    EXPECT_TRUE(zvtest::regex_match(lines[9], zvtest::Regex(stamp + "Closing client log file\\."))) << lines[9];
    // splitLines gives the same ten lines with or without a final line end, so its absence is
    // checked on the raw text.
    EXPECT_NE(TempHome::read(path).back(), '\n');
}

TEST(ClientLogFile, FoldersThatExistAlreadyAreNoError) {
    TempHome home;
    ClientLogFile_LINUX first;
    ASSERT_TRUE(first.init());
    // The first log is still open here. Names carry the process ID and a time in whole seconds, so
    // both logs can even get the same file name.
    ClientLogFile_LINUX second;
    EXPECT_TRUE(second.init());
}

TEST(ClientLogFile, RenameNamesTheFileAfterUserHostAndNumber) {
    TempHome home;
    // A null user drops out together with its underscore, while a null host leaves an empty field
    // behind, which gives "Talvora__3__". In "../../etc" each pair of dots becomes two underscores
    // and each slash one, so 2 + 1 + 2 + 1 makes the six before "etc".
    struct Case {
        const char* name;
        const wchar_t* user;
        const wchar_t* host;
        int number;
        std::string prefix;
    } cases[] = {
        {"user and host", L"u", L"h", 2, "Talvora_u_h_2__"},
        {"host only", nullptr, L"h", 2, "Talvora_h_2__"},
        {"neither", nullptr, nullptr, 3, "Talvora__3__"},
        {"host with a path", L"u", L"../../etc", 1, "Talvora_u_" + std::string(6, '_') + "etc_1__"},
        {"user with slashes", L"a/b", L"h", 4, "Talvora_a_b_h_4__"},
    };
    for (const Case& c : cases) {
        ClientLogFile_LINUX log;
        ASSERT_TRUE(log.init()) << c.name;
        std::string before = log.getFullPath();
        ASSERT_TRUE(log.write("before\n"));
        ASSERT_TRUE(log.renameFile(c.user, c.host, c.number)) << c.name;
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(log.getFileName().rfind(c.prefix, 0), 0u) << c.name << ": " << log.getFileName();
        // After a rename the process ID is gone from the name: only the time and the extension
        // follow the prefix.
        EXPECT_TRUE(zvtest::regex_match(log.getFileName().substr(c.prefix.size()),
                                     zvtest::Regex("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.log")))
            << log.getFileName();
        EXPECT_EQ(log.getFullPath(), home.logs() + "/" + log.getFileName()) << c.name;
        EXPECT_NE(access(before.c_str(), F_OK), 0) << c.name;
        ASSERT_TRUE(log.write("after\n"));
        // The log is still open, so this also shows that written lines can be read from disk
        // before it closes. Finding "before" under the new name proves that the file was moved and
        // not started afresh.
        std::string text = TempHome::read(log.getFullPath());
        EXPECT_NE(text.find("before\n"), std::string::npos) << c.name;
        EXPECT_NE(text.find("\t0\t\tRenaming log file to " + log.getFileName() + "\n"), std::string::npos)
            << c.name;
        EXPECT_NE(text.find("after\n"), std::string::npos) << c.name;
    }
}

TEST(ClientLogFile, ASecondRenameMovesTheRenamedFile) {
    TempHome home;
    ClientLogFile_LINUX log;
    ASSERT_TRUE(log.init());
    ASSERT_TRUE(log.renameFile(L"u", L"h", 1));
    std::string first = log.getFullPath();
    ASSERT_TRUE(log.renameFile(L"u", L"h", 2));
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(log.getFileName().rfind("Talvora_u_h_2__", 0), 0u);
    // The header and the line of the first rename have to survive the second one, as both renames
    // act on the same file.
    std::string text = TempHome::read(log.getFullPath());
    EXPECT_NE(text.find("Opened log for Talvora"), std::string::npos);
    EXPECT_NE(text.find("Renaming log file to Talvora_u_h_1__"), std::string::npos);
}

// Single dots survive, so host names and addresses stay readable, but a run of two or more is
// replaced as a whole. Replacing only pairs would turn "a...b" into "a__.b".
TEST(ClientLogFile, SafeNamePart) {
    const std::pair<std::string, std::string> cases[] = {
        {"host.example.com", "host.example.com"},
        {"a/b", "a_b"},
        {"..", "__"},
        {"../x", "___x"},
        {"a...b", "a___b"},
        {".hidden", ".hidden"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ClientLogFile::safeNamePart(c.first), c.second) << c.first;
}

// Without a home folder the log goes to a folder in /tmp that anyone could have made first.
TEST(ClientLogFile, FallbackFolderIsPrivate) {
    TempHome home;
    unsetenv("HOME");
    std::string path;
    {
        ClientLogFile_LINUX log;
        // The skip leaves the test at once, so the checks below run only with a folder that init
        // accepted.
        if (!log.init()) GTEST_SKIP() << "/tmp/Veltrane belongs to someone else here";
        path = log.getFullPath();
        EXPECT_EQ(log.getFolder(), "/tmp/Veltrane/Logs");
        EXPECT_EQ(modeOf("/tmp/Veltrane"), 0700u);
        EXPECT_EQ(modeOf("/tmp/Veltrane/Logs"), 0700u);
        EXPECT_TRUE(isDirectory("/tmp/Veltrane/Logs/Old"));
    }
    // Removed after the block, when the log has written its closing line. The folders stay in /tmp
    // for later runs, which init has to accept.
    std::remove(path.c_str());
}

TEST(ClientLogFile, PrivateFoldersRefuseLinksFilesAndOtherOwners) {
    TempHome home;
    const std::string base = home.path();
    ASSERT_EQ(mkdir((base + "/open").c_str(), 0755), 0);
    // mkdir applies the umask to its mode; chmod makes sure that the folder really starts as 0755,
    // so that the change to 0700 is seen.
    ASSERT_EQ(chmod((base + "/open").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((base + "/target").c_str(), 0700), 0);
    // The target is a private folder of the same user, so the link itself is the only ground for
    // refusal.
    ASSERT_EQ(symlink((base + "/target").c_str(), (base + "/link").c_str()), 0);
    { std::ofstream((base + "/file").c_str()) << "x"; }
    struct Case {
        const char* name;
        std::string path;
        bool made;
    } cases[] = {
        {"new folder", base + "/new", true},
        {"own folder made private", base + "/open", true},
        {"symbolic link", base + "/link", false},
        {"regular file", base + "/file", false},
        {"missing parent", base + "/missing/child", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientLogFile_LINUX::makePrivateDirectory(c.path), c.made) << c.name;
        if (c.made) {
            EXPECT_EQ(modeOf(c.path), 0700u) << c.name;
        }
    }
    // Giving a folder to another user normally takes root, so other accounts leave this part out.
    // The mode is 0700 already, which leaves the owner as the only difference.
    if (geteuid() == 0) {
        ASSERT_EQ(mkdir((base + "/theirs").c_str(), 0700), 0);
        ASSERT_EQ(chown((base + "/theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(ClientLogFile_LINUX::makePrivateDirectory(base + "/theirs"));
    }
}

TEST(ClientLogFile, FailuresAreRecordedInTheProgramMonitor) {
    TempHome home;
    zvtest::CapturingLogSink::Scope lines;
    zvtest::ProcessMonitorScope monitors;
    std::string file = home.path() + "/not-a-folder";
    { std::ofstream(file.c_str()) << "x"; }
    // HOME now names a regular file, below which no folder can be made, not even by root.
    setenv("HOME", file.c_str(), 1);
    ClientLogFile_LINUX log;
    EXPECT_FALSE(log.init());
    EXPECT_FALSE(log.write("dropped\n"));
    // The whole list is compared, so order counts and the refused write must not add a line of its
    // own.
    EXPECT_EQ(
        lines.sink().lines(),
        (std::vector<std::wstring>{
            L"Situation 3020 occurred in Module 0x80000080, An error occurred while creating the directories "
            L"for client logging.\n",
            L"Situation 11362 occurred in Module 0x80000080\n",
            L"Situation 3020 occurred in Module 0x80000080, Stack Trace: ClientLogFile::init ()\n"}));
    // Points HOME back to the temporary folder before the scopes and the home are destroyed.
    setenv("HOME", home.path().c_str(), 1);
}

}  // namespace

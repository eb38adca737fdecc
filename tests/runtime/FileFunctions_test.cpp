/*
 * Exercises copying, deleting, creating, removing and moving files and folders against the real
 * file system. The fixture gives each test its own temporary folder and deletes it afterwards, so
 * tests share no files. A test builds its input with write, mkdir or links, calls the function
 * under test, and reads the outcome back through readFile, listing or stat. Failure cases look at
 * what is left on disk as well as at the false answer. In the copy and move calls a third argument
 * of true means that an existing destination is refused.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "LinuxFileUtil.h"
#include "MACOSXUtil.h"

namespace {

// Deletes depth first, because rmdir only takes an empty folder. lstat rather than stat keeps a
// symbolic link from being followed: the link itself is unlinked and its target stays. A path that
// does not exist is simply skipped, which lets callers clear a folder that may not be there yet.
void removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (struct dirent* e = readdir(d)) {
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

// Answers "<missing>" when the file cannot be opened, so a comparison with an empty string also
// proves that the file exists. A read error ends the loop just as the end of the file does.
std::string readFile(const std::string& path) {
    std::string data;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    close(fd);
    return data;
}

// Names come back as a set because readdir promises no order. A folder that cannot be opened gives
// an empty set, the same as an empty folder, so check existence separately where that matters.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Steps 7 letters at a time (a, h, o, v, c, ...) and repeats every 26 bytes. A 32000-byte block is
// not a multiple of 26 (the remainder is 20), so neighbouring blocks differ and a lost or swapped
// one shows up. A shorter pattern is a prefix of a longer one.
std::string pattern(size_t size) {
    std::string data(size, 0);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
    return data;
}

class FileFunctionsTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char path[] = "/tmp/zv-files-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        m_dir = path;
    }
    void TearDown() override { removeTree(m_dir); }

    std::string at(const std::string& name) const { return m_dir + "/" + name; }

    // An ASSERT in here returns from this helper only; the calling test carries on with the
    // failure recorded.
    void write(const std::string& name, const std::string& data, mode_t mode = 0644) {
        const std::string path = at(name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0) << path;
        // The global qualifier is needed because this member function hides the POSIX write.
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
        // The mode given to open is reduced by the umask, and it is ignored for a file that
        // already exists. chmod sets the exact bits in both cases.
        chmod(path.c_str(), mode);
    }

    std::string m_dir;
};

}  // namespace

TEST_F(FileFunctionsTest, CopyFileCopiesDataAndMode) {
    const std::string data = pattern(100000);  // several 32000-byte blocks
    write("src", data, 0640);
    // The old content begins with the same 100000 bytes as the source, so it is the length that
    // reveals a destination that was not truncated.
    write("dst", pattern(200000));
    ASSERT_TRUE(Linux_CopyFile(at("src").c_str(), at("dst").c_str(), false));
    EXPECT_EQ(readFile(at("dst")), data);  // longer old content is gone

    ASSERT_TRUE(Linux_CopyFile(at("src").c_str(), at("new").c_str(), true));
    EXPECT_EQ(readFile(at("new")), data);
    struct stat st;
    ASSERT_EQ(stat(at("new").c_str(), &st), 0);
    // The new file should carry the source mode less the umask bits: 0640 stays 0640 under a umask
    // of 022 and becomes 0600 under 077. The umask can only be read by setting it, hence the swap
    // to 0 and back.
    EXPECT_EQ(
        st.st_mode & 0777, 0640u & ~[] {
            mode_t m = umask(0);
            umask(m);
            return m;
        }());

    write("empty", "");
    // With no data to copy, the destination must still be created.
    EXPECT_TRUE(Linux_CopyFile(at("empty").c_str(), at("empty2").c_str(), true));
    EXPECT_EQ(readFile(at("empty2")), "");
}

TEST_F(FileFunctionsTest, CopyFileRefusals) {
    write("src", "source");
    write("dst", "keep me");
    EXPECT_FALSE(Linux_CopyFile(at("src").c_str(), at("dst").c_str(), true));
    EXPECT_EQ(readFile(at("dst")), "keep me");

    EXPECT_FALSE(Linux_CopyFile(at("missing").c_str(), at("out").c_str(), false));
    EXPECT_FALSE(Linux_CopyFile(nullptr, at("out").c_str(), false));
    EXPECT_FALSE(Linux_CopyFile(at("src").c_str(), nullptr, false));
    // The parent folder of the destination is not created on demand.
    EXPECT_FALSE(Linux_CopyFile(at("src").c_str(), at("nodir/out").c_str(), false));

    ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
    EXPECT_FALSE(Linux_CopyFile(at("sub").c_str(), at("out").c_str(), false));
    // Checks the earlier calls that named this destination too: a refused source must not leave an
    // empty output file.
    EXPECT_FALSE(PathExists(at("out").c_str()));

    // Special files neither hang nor take part.
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0);
    // A plain blocking open of a FIFO waits for the other end, and no one opens it here, so such a
    // copy would stall the whole test run.
    EXPECT_FALSE(Linux_CopyFile(at("fifo").c_str(), at("out").c_str(), false));
    EXPECT_FALSE(Linux_CopyFile(at("src").c_str(), at("fifo").c_str(), false));
    EXPECT_FALSE(PathExists(at("out").c_str()));
}

TEST_F(FileFunctionsTest, CopyOntoItselfFailsAndKeepsTheFile) {
    const std::string data = pattern(50000);
    write("self", data);
    // A hard link is the same file under another name and a symbolic link resolves to it.
    // Comparing path strings would miss both, and opening the destination with truncation would
    // then wipe the source before it was read.
    ASSERT_EQ(link(at("self").c_str(), at("alias").c_str()), 0);
    ASSERT_EQ(symlink(at("self").c_str(), at("symlink").c_str()), 0);
    const struct {
        const char* source;
        const char* destination;
    } cases[] = {
        {"self", "self"}, {"self", "alias"}, {"alias", "self"}, {"symlink", "self"}, {"self", "symlink"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        EXPECT_FALSE(Linux_CopyFile(at(c.source).c_str(), at(c.destination).c_str(), false));
        EXPECT_EQ(readFile(at("self")), data);
    }
}

TEST_F(FileFunctionsTest, CopyFileReportsAFailedWrite) {
    const std::string data = pattern(100000);
    // Must come before the limit is lowered, since these 100000 bytes would not fit under it
    // either.
    write("src", data);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {
    }, previous{};
    // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write fails with EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limit = old;
    // Only the soft limit is lowered, so an unprivileged process may raise it again afterwards.
    // The first 32000 bytes fit, 8000 more reach the limit, and nothing can be written after that.
    limit.rlim_cur = 40000;  // the second block no longer fits
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool copied = Linux_CopyFile(at("src").c_str(), at("dst").c_str(), false);
    // Saved at once, because the two restoring calls below may overwrite errno. The limit and the
    // handler go back before any expectation runs, so reporting and later tests work under normal
    // conditions.
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, EFBIG);
}

TEST_F(FileFunctionsTest, DeleteCreateAndRemove) {
    write("f", "x");
    EXPECT_TRUE(Linux_DeleteFile(at("f").c_str()));
    EXPECT_FALSE(Linux_DeleteFile(at("f").c_str()));
    EXPECT_FALSE(Linux_DeleteFile(nullptr));

    EXPECT_TRUE(Linux_CreateDirectory(at("d").c_str()));
    // An existing folder counts as a failure, not as success.
    EXPECT_FALSE(Linux_CreateDirectory(at("d").c_str()));
    EXPECT_TRUE(CreateDirectory(at("d2").c_str()));
    EXPECT_FALSE(CreateDirectory(nullptr));
    struct stat st;
    ASSERT_EQ(stat(at("d").c_str(), &st), 0);
    const mode_t mask = [] {
        mode_t m = umask(0);
        umask(m);
        return m;
    }();
    // The same umask rule as for copied files: 0755 becomes 0700 under a umask of 077.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

    write("d/inner", "x");
    EXPECT_FALSE(Linux_RemoveDirectory(at("d").c_str()));  // not empty
    EXPECT_TRUE(Linux_DeleteFile(at("d/inner").c_str()));
    EXPECT_TRUE(Linux_RemoveDirectory(at("d").c_str()));
    EXPECT_FALSE(Linux_RemoveDirectory(at("d").c_str()));
}

TEST_F(FileFunctionsTest, MoveDirectoryMovesEveryFile) {
    ASSERT_EQ(mkdir(at("src").c_str(), 0755), 0);
    write("src/a", "alpha");
    write("src/.hidden", "dot");
    write("src/b", pattern(70000));
    ASSERT_TRUE(MoveDirectory(at("src").c_str(), at("dst").c_str(), true));
    EXPECT_FALSE(PathExists(at("src").c_str()));
    // The dot file must come along; only the entries "." and ".." may be skipped.
    EXPECT_EQ(listing(at("dst")), (std::set<std::string>{"a", ".hidden", "b"}));
    EXPECT_EQ(readFile(at("dst/a")), "alpha");
    EXPECT_EQ(readFile(at("dst/b")), pattern(70000));

    // Into an existing folder without fail-if-exists: same names are replaced.
    ASSERT_EQ(mkdir(at("src2").c_str(), 0755), 0);
    write("src2/a", "new alpha");
    ASSERT_TRUE(MoveDirectory(at("src2").c_str(), at("dst").c_str(), false));
    EXPECT_EQ(readFile(at("dst/a")), "new alpha");
    // The move merges into the folder: a file with no counterpart in the source is kept.
    EXPECT_EQ(readFile(at("dst/.hidden")), "dot");
    EXPECT_FALSE(PathExists(at("src2").c_str()));
}

TEST_F(FileFunctionsTest, MoveDirectoryRefusals) {
    write("file", "x");
    EXPECT_FALSE(MoveDirectory(at("file").c_str(), at("dst").c_str(), false));
    EXPECT_FALSE(MoveDirectory(at("missing").c_str(), at("dst").c_str(), false));
    // Neither refused call may have created the destination before looking at the source.
    EXPECT_FALSE(PathExists(at("dst").c_str()));

    ASSERT_EQ(mkdir(at("src").c_str(), 0755), 0);
    write("src/a", "alpha");
    ASSERT_EQ(mkdir(at("dst").c_str(), 0755), 0);
    EXPECT_FALSE(MoveDirectory(at("src").c_str(), at("dst").c_str(), true));  // destination exists
    EXPECT_EQ(readFile(at("src/a")), "alpha");
    // The refusal has to come before the first file is copied.
    EXPECT_TRUE(listing(at("dst")).empty());
}

// An entry that cannot be copied leaves the source whole and takes back
// what was copied; files that were in the destination before stay.
TEST_F(FileFunctionsTest, MoveDirectoryFailureLeavesTheSourceWhole) {
    struct Case {
        const char* name;
        bool existingDestination;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*addBadEntry)(const std::string& dir);
    } cases[] = {
        {"subfolder, new destination", false,
         [](const std::string& d) { mkdir((d + "/sub").c_str(), 0755); }},
        {"fifo, new destination", false, [](const std::string& d) { mkfifo((d + "/pipe").c_str(), 0644); }},
        {"subfolder, existing destination", true,
         [](const std::string& d) { mkdir((d + "/sub").c_str(), 0755); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; in the first round neither folder exists and
        // removeTree returns at once.
        removeTree(at("src"));
        removeTree(at("dst"));
        ASSERT_EQ(mkdir(at("src").c_str(), 0755), 0);
        for (const char* n : {"a", "b", "c", "d"}) write(std::string("src/") + n, std::string("data ") + n);
        c.addBadEntry(at("src"));
        // Taken after the bad entry was added, so that entry must survive as well. Since readdir
        // order is unspecified, the bad entry may be met before, between or after the good files,
        // and the expectations hold for each order.
        const std::set<std::string> before = listing(at("src"));
        if (c.existingDestination) {
            ASSERT_EQ(mkdir(at("dst").c_str(), 0755), 0);
            write("dst/a", "old a");
            write("dst/keep", "kept");
        }

        EXPECT_FALSE(MoveDirectory(at("src").c_str(), at("dst").c_str(), false));

        EXPECT_EQ(listing(at("src")), before);
        for (const char* n : {"a", "b", "c", "d"})
            EXPECT_EQ(readFile(at(std::string("src/") + n)), std::string("data ") + n);
        if (c.existingDestination) {
            // Copies of b, c and d must be gone again. For a, which exists on both sides, only the
            // name is checked, not which content it ends up with.
            EXPECT_EQ(listing(at("dst")), (std::set<std::string>{"a", "keep"}));
            EXPECT_EQ(readFile(at("dst/keep")), "kept");
        } else {
            // A destination folder made by the failed move has to be taken back along with its
            // files.
            EXPECT_FALSE(PathExists(at("dst").c_str()));
        }
    }
}

/*
 * Drives the cached password store through real files below a temporary home folder. A fixture
 * installs a recording monitor, and the tests compare the situations it collects, the error number
 * and the bytes on disk. Records made during setup are drained first, so that what remains belongs
 * to the call under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "ClientLogManager.h"
#include "ClientSideCachedPassword_UNIX.h"
#include "PrintTestTree.h"
#include "SessionParameters.h"
#include "Session_c.h"
#include "TempHome.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

// A session whose host name is set the way init sets it, without sending anything.
class NamedSession : public Session_c {
public:
    // Host and numbers are handed to init with a null first argument; the store's file name comes
    // from this host, as in hostA.dat.
    explicit NamedSession(const wchar_t* host) { init(nullptr, host, 0, 0); }
};

// Gives the file as hex text. A file that can't be opened yields an empty string, which no
// expected content in the table equals.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return toHex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Without a brander every path built also records 14702; it is left out here.
std::vector<int> situations(RecordingMonitor& monitor) {
    std::vector<int> ids;
    for (const PrintRecord& r : monitor.take())
        if (r.situation != 3020 && r.situation != 14702) ids.push_back(r.situation);
    return ids;
}

// Swaps process-wide state for the length of one test or one table case. The destructor body runs
// before the members go, so the previous monitor is back in place before the recording one is
// released.
struct Fixture {
    Fixture() : monitor(new RecordingMonitor()) {
        veltrane::TimeScale::set(0.01);
        // The old monitor is kept in a counted pointer so that it can be reinstalled at the end.
        previous = CS_ProgramMonitor::setProcessMonitor(monitor.get());
        situations(*monitor.get());
    }
    ~Fixture() {
        CS_ProgramMonitor::setProcessMonitor(previous.get());
        veltrane::TimeScale::set(1.0);
    }
    TempHome home;
    CS_RCPtr<RecordingMonitor*> monitor;
    CS_RCPtr<CS_ProgramMonitor> previous;
    ClientSideCachedPassword_UNIX store;
};

}  // namespace

TEST(CachedCredentialStore, WriteReadAndRemove) {
    struct Case {
        const char* name;
        const wchar_t* host;
        std::string blob;
        bool result;
        std::vector<int> ids;
        uint32_t error;
        // The file is a four-byte length, low byte first, then the blob: 3 bytes AA BB CC give 03
        // 00 00 00 AA BB CC.
        std::string file;  // hex of the file, "-" for no file
    } cases[] = {
        {"three bytes", L"hostA", "\xAA\xBB\xCC", true, {}, 0, "03 00 00 00 AA BB CC"},
        {"empty blob", L"hostA", "", false, {14734}, 14734, "-"},
        {"slash in host", L"a/b", "\x01", false, {14737}, 14737, "-"},
        {"empty host", L"", "\x01", false, {14737}, 14737, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so a file written by an earlier case can't be taken for this
        // one's.
        Fixture f;
        NamedSession session(c.host);
        situations(*f.monitor.get());
        std::vector<uint8_t> bytes(c.blob.begin(), c.blob.end());
        // An empty vector may return a non-null data pointer, so the empty case passes null
        // explicitly.
        CachedCredential record{static_cast<uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
        uint32_t error = 0;
        EXPECT_EQ(f.store.write(&session, &record, &error), c.result);
        EXPECT_EQ(situations(*f.monitor.get()), c.ids);
        EXPECT_EQ(error, c.error);
        const std::string path = f.home.path() + "/.Talvora/hostA.dat";
        if (c.file == "-") {
            EXPECT_NE(access(path.c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(fileBytes(path), c.file);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: owner only, for the file
        // here and the folder below.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((f.home.path() + "/.Talvora").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(f.store.exists(&session));

        CachedCredential back;
        error = 0;
        ASSERT_TRUE(f.store.read(&session, &back, &error));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.bytes), back.length), c.blob);
        // The buffer came from read and goes back through the store, not through delete or free
        // here.
        f.store.freeBuffer(back.bytes);
        EXPECT_TRUE(f.store.remove(&session));
        EXPECT_FALSE(f.store.exists(&session));
        EXPECT_TRUE(f.store.remove(&session));  // no file: still true
    }
}

TEST(CachedCredentialStore, BrokenFilesAreRefusedAndLeaveTheRecordEmpty) {
    struct Case {
        const char* name;
        // Strings with zero bytes are built with an explicit length, since a plain literal would
        // end at the first zero. 0A 00 00 00 declares 10 bytes where 6 follow.
        std::string content;  // "-" for no file
        int situation;
    } cases[] = {
        {"missing", "-", 14717},
        {"length 10 with 6 bytes", std::string("\x0A\x00\x00\x00", 4) + "abcdef", 14718},
        {"short length", std::string("\x03\x00", 2), 14719},
        {"length beyond the file", std::string("\xFF\xFF\xFF\x7F", 4) + "x", 14718},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        NamedSession session(L"hostB");
        if (c.content != "-") {
            // Nothing has been written through the store yet, so the folder has to be made by
            // hand.
            mkdir((f.home.path() + "/.Talvora").c_str(), 0700);
            // The temporary stream closes at the end of the statement, so the content is on disk
            // before read opens the file.
            std::ofstream(f.home.path() + "/.Talvora/hostB.dat", std::ios::binary) << c.content;
        }
        situations(*f.monitor.get());
        CachedCredential back;
        uint32_t error = 0;
        EXPECT_FALSE(f.store.read(&session, &back, &error));
        EXPECT_EQ(back.length, 0u);
        EXPECT_EQ(back.bytes, nullptr);
        EXPECT_EQ(error, static_cast<uint32_t>(c.situation));
        std::vector<int> ids = situations(*f.monitor.get());
        ASSERT_FALSE(ids.empty());
        // Only the first situation is compared; further ones may follow it.
        EXPECT_EQ(ids.front(), c.situation);
    }
}

TEST(CachedCredentialStore, PathNeedsHomeAndRefusesAForeignFolder) {
    Fixture f;
    NamedSession session(L"hostC");
    // A symbolic link in place of the product folder is not followed.
    ASSERT_EQ(symlink("/tmp", (f.home.path() + "/.Talvora").c_str()), 0);
    std::vector<uint8_t> bytes = {1, 2};
    CachedCredential record{2, bytes.data()};
    uint32_t error = 0;
    EXPECT_FALSE(f.store.write(&session, &record, &error));
    EXPECT_EQ(error, 14723u);  // the product folder's step failed first
    // Had the link been followed, the record would have landed in /tmp.
    EXPECT_NE(access("/tmp/hostC.dat", F_OK), 0);

    const std::string home = f.home.path();
    unsetenv("HOME");
    std::string path;
    error = 0;
    EXPECT_FALSE(f.store.buildPath(L"hostC", path, true, &error));
    EXPECT_EQ(error, 14724u);
    // HOME belongs to the whole process, so the saved value goes back before other tests run.
    setenv("HOME", home.c_str(), 1);
}

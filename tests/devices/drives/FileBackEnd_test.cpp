/*
 * Calls the file back end directly, without a connection, using Windows paths on a home folder
 * that serves as drive C. Many results are checked twice, by the returned value and by looking at
 * the real files through system calls. A failing call returns false, and GetLastError then gives a
 * Windows code, either one the back end stored or one translated from errno. A stored code is
 * given only once, so the order of calls and the resets of errno matter throughout.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CS_RCPtr.h"
#include "DriveTestEnvironment.h"
#include "drives/ClientDriveTable.h"
#include "drives/FileIOClient.h"
#include "drives/LinuxFileIOClient.h"

using zvtest::DriveTestEnvironment;

namespace {

class BackEnd : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((env.home() + "/Docs").c_str(), 0755);
        mkdir((env.home() + "/Empty").c_str(), 0755);
        DriveTestEnvironment::write(env.home() + "/Docs/ten.txt", "0123456789");
        ASSERT_EQ(symlink(env.outside().c_str(), (env.home() + "/out").c_str()), 0);
        ASSERT_EQ(symlink(env.canary().c_str(), (env.home() + "/canarylink").c_str()), 0);
        component = CS_RCPtr<CS_Component*>(dynamic_cast<CS_Component*>(classObject.newInstance()));
        ASSERT_TRUE(component);
        // b points to the back end of the component, so the component member must hold its
        // reference as long as b is used.
        b = &dynamic_cast<FileIOClient*>(component.get())->backEnd();
    }
    // Handles are file descriptors, and a test that stops early would leave them open for the
    // tests that follow. The set is copied first, so closing cannot disturb the loop.
    void TearDown() override {
        auto* own = dynamic_cast<LinuxFileIOClient*>(b);
        const std::set<int> open = own->openHandles();
        for (int fd : open) b->CloseHandle(fd);
    }

    std::string home(const std::string& rest) const { return env.home() + rest; }

    // For opens that must succeed. Google Test evaluates the message only when the check fails, so
    // GetLastError does not use up a stored code otherwise.
    int64_t open(const wchar_t* path, int access, int share, int disposition) {
        int64_t h = 0;
        EXPECT_TRUE(b->CreateFile(path, access, share, disposition, 0, nullptr, h)) << b->GetLastError();
        return h;
    }
    // The call failed with this Windows code.
    void expectFailure(bool result, uint32_t code) {
        EXPECT_FALSE(result);
        // Asked exactly once, because asking clears a stored code. The tested call has already run
        // as the argument.
        EXPECT_EQ(b->GetLastError(), code);
    }

    DriveTestEnvironment env;
    FileIOClientInstantiator classObject;
    CS_RCPtr<CS_Component*> component;
    GenericFileIOInterface* b = nullptr;
};

TEST_F(BackEnd, OpensFollowDispositionAccessAndSharing) {
    int64_t h = 0;
    // Cleared because an EEXIST left over from earlier would also translate to 183.
    errno = 0;
    // After the path come access (1 read, 2 write, 3 both), sharing in the same bits, and the
    // disposition: 1 makes a new file only, 4 here needs an existing one.
    expectFailure(b->CreateFile(L"C:\\Docs\\ten.txt", 3, 3, 1, 0, nullptr, h), 183);
    EXPECT_EQ(h, 0);
    expectFailure(b->CreateFile(L"C:\\Docs\\none.txt", 1, 3, 4, 0, nullptr, h), 2);

    // A folder asked for reading and writing opens for reading.
    const int64_t folder = open(L"C:\\Docs", 3, 3, 4);
    int32_t done = -1;
    uint8_t byte = 1;
    expectFailure(b->WriteFile(folder, &byte, 1, done), 6);

    // Disposition 2 makes or truncates, 16 truncates an existing file only.
    const int64_t made = open(L"C:\\Docs\\made.txt", 3, 3, 2);
    ASSERT_TRUE(b->WriteFile(made, reinterpret_cast<const uint8_t*>("abc"), 3, done));
    EXPECT_EQ(done, 3);
    EXPECT_TRUE(b->CloseHandle(made));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/made.txt")), "abc");
    EXPECT_TRUE(b->CloseHandle(open(L"C:\\Docs\\made.txt", 2, 3, 16)));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/made.txt")), "");
    expectFailure(b->CreateFile(L"C:\\Docs\\nothing.txt", 2, 3, 16, 0, nullptr, h), 2);

    // A reader that does not share writing meets an open writer.
    const int64_t writer = open(L"C:\\Docs\\ten.txt", 2, 3, 4);
    expectFailure(b->CreateFile(L"C:\\Docs\\ten.txt", 1, 1, 4, 0, nullptr, h), 32);
    const int64_t sharingReader = open(L"c:/Docs/ten.txt", 1, 3, 4);
    EXPECT_TRUE(b->CloseHandle(writer));
    EXPECT_TRUE(b->CloseHandle(sharingReader));
    // The same open failed with 32 above. It succeeds now because closing a handle also ends its
    // claim on the file.
    EXPECT_TRUE(b->CloseHandle(open(L"C:\\Docs\\ten.txt", 1, 1, 4)));

    // The record of request 50 comes with the handle.
    FileAttribData record;
    std::memset(&record, 0, sizeof record);
    ASSERT_TRUE(b->CreateFile(L"C:\\Docs\\ten.txt", 1, 3, 4, 0, &record, h));
    EXPECT_EQ(record.attributes, 0x20u);
    EXPECT_EQ(record.size, 10u);
}

TEST_F(BackEnd, OnlyHandlesOfThisBackEndAreAccepted) {
    const int foreign = ::open(home("/Docs/ten.txt").c_str(), O_RDWR);
    ASSERT_GE(foreign, 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int64_t mine = open(L"C:\\Docs\\ten.txt", 1, 3, 4);
    int32_t done = 0;
    uint8_t buffer[4];
    int64_t value = 0;
    SYSTEMTIME time;
    // A descriptor opened elsewhere, a pipe end, two standard streams, a negative number, one
    // beyond 32 bits and one far above the open handles. 1 << 40 cut to an int would be 0, a valid
    // descriptor number, so a handle must be checked before it is narrowed.
    const int64_t handles[] = {foreign, pipeFds[0], 1, 2, -1, int64_t{1} << 40, mine + 1000};
    for (int64_t h : handles) {
        SCOPED_TRACE(h);
        expectFailure(b->CloseHandle(h), 6);
        expectFailure(b->SetEndOfFile(h), 6);
        expectFailure(b->ReadFileAt(h, buffer, 4, done, 0, time), 6);
        expectFailure(b->WriteFileAt(h, buffer, 4, done, 0, time), 6);
        expectFailure(b->SetFilePointer(h, 0, 0, value), 6);
        expectFailure(b->GetFileSize(h, value), 6);
        expectFailure(b->LockFile(h, 0, 1), 6);
        FileAttribData record;
        uint32_t serial = 0, links = 0;
        uint64_t index = 0;
        expectFailure(b->GetFileInformationByHandle(h, record, serial, links, index), 6);
        // This value is set even though the call failed; serial was 0 before.
        EXPECT_EQ(serial, 0x33ffaa33u);
    }
    // The foreign descriptors still work: nothing closed or cut them.
    EXPECT_EQ(write(pipeFds[1], "x", 1), 1);
    EXPECT_EQ(lseek(foreign, 0, SEEK_END), 10);
    close(foreign);
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_TRUE(b->CloseHandle(mine));
    // The second close must be refused and not passed on, since the system may give the same
    // number to another file.
    expectFailure(b->CloseHandle(mine), 6);
}

TEST_F(BackEnd, ReadsWritesAndLocksAcrossHandles) {
    const int64_t first = open(L"C:\\Docs\\ten.txt", 3, 3, 4);
    const int64_t second = open(L"C:\\Docs\\ten.txt", 3, 3, 4);
    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    uint8_t buffer[16];
    int32_t done = 0;
    // The lock covers bytes 0 to 9. The second handle's range, 5 to 14, overlaps it, and its write
    // at 9 hits the last locked byte, so both fail with 33.
    ASSERT_TRUE(b->LockFile(first, 0, 10));
    expectFailure(b->LockFile(second, 5, 10), 33);
    expectFailure(b->ReadFileAt(second, buffer, 5, done, 0, time), 33);
    expectFailure(b->WriteFileAt(second, buffer, 1, done, 9, time), 33);
    // The lock does not bind the handle that holds it. 16 bytes asked at position 2 of 10 give the
    // 8 that exist.
    ASSERT_TRUE(b->ReadFileAt(first, buffer, 16, done, 2, time));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "23456789");
    // An unlock needs the exact range and the handle that set the lock. Half the range, or the
    // other handle, gives 158.
    expectFailure(b->UnlockFile(first, 0, 5), 158);
    expectFailure(b->UnlockFile(second, 0, 10), 158);
    ASSERT_TRUE(b->UnlockFile(first, 0, 10));
    // Two bytes written at 4 leave this handle's position at 6, so the read with -1 below returns
    // "67".
    ASSERT_TRUE(b->WriteFileAt(second, reinterpret_cast<const uint8_t*>("AB"), 2, done, 4, time));
    // -1 reads on from the current position.
    ASSERT_TRUE(b->ReadFileAt(second, buffer, 2, done, -1, time));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "67");
    // The whole-file lock with the length all ones.
    ASSERT_TRUE(b->LockFile(first, 0, -1));
    expectFailure(b->ReadFileAt(second, buffer, 1, done, 9, time), 33);
    // Closing frees the locks.
    EXPECT_TRUE(b->CloseHandle(first));
    ASSERT_TRUE(b->ReadFileAt(second, buffer, 10, done, 0, time));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "0123AB6789");
    // A read of 0 bytes succeeds with nothing.
    ASSERT_TRUE(b->ReadFileAt(second, buffer, 0, done, -1, time));
    EXPECT_EQ(done, 0);
    // The time record is not the back end's to fill.
    SYSTEMTIME zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&time, &zero, sizeof time), 0);
}

TEST_F(BackEnd, EndOfFileAndFilePointer) {
    const int64_t h = open(L"C:\\Docs\\ten.txt", 3, 3, 4);
    int64_t position = 0, size = 0;
    // The method 0 counts from the start, 1 from the current position, 2 from the end. Here the
    // pointer is at the end, so the cut changes nothing.
    ASSERT_TRUE(b->SetFilePointer(h, 0, 2, position));
    EXPECT_EQ(position, 10);
    ASSERT_TRUE(b->SetEndOfFile(h));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")), "0123456789");
    // 10 further from 10 is 20. Moving past the end does not grow the file; SetEndOfFile does, and
    // the gap reads as zero bytes.
    ASSERT_TRUE(b->SetFilePointer(h, 10, 1, position));
    EXPECT_EQ(position, 20);
    ASSERT_TRUE(b->SetEndOfFile(h));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")),
              std::string("0123456789") + std::string(10, '\0'));
    // SetEndOfFile cuts at the pointer, so 4 bytes remain, and the pointer stays at 4.
    ASSERT_TRUE(b->SetFilePointer(h, 4, 0, position));
    ASSERT_TRUE(b->SetEndOfFile(h));
    ASSERT_TRUE(b->GetFileSize(h, size));
    EXPECT_EQ(size, 4);
    ASSERT_TRUE(b->SetFilePointer(h, 0, 1, position));
    EXPECT_EQ(position, 4);
    // The back end has to refuse these itself: Linux lseek knows 3 and 4 as searches for data and
    // holes, so a method passed on unchecked could succeed.
    for (int32_t method : {3, 4, -1}) {
        SCOPED_TRACE(method);
        expectFailure(b->SetFilePointer(h, 0, method, position), 5);
    }
    expectFailure(b->SetFilePointer(h, -100, 0, position), 5);  // EINVAL

    // A cut that fails is reported, not answered as success.
    const int64_t reader = open(L"C:\\Docs\\ten.txt", 1, 3, 4);
    ASSERT_TRUE(b->SetFilePointer(reader, 1, 0, position));
    EXPECT_FALSE(b->SetEndOfFile(reader));
    // Kept in a variable, because asking twice could give two answers. Cutting through a read-only
    // descriptor can set EBADF or EINVAL, which translate to 6 and 5.
    const uint32_t error = b->GetLastError();
    EXPECT_TRUE(error == 5 || error == 6) << error;
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")), "0123");
}

// GetLastError hands out the stored code first and then translates the current errno. The failing
// calls use plain EXPECT_FALSE, as expectFailure would already take the code.
TEST_F(BackEnd, StoredErrorIsAnsweredOnce) {
    int64_t h = 0;
    errno = 0;
    EXPECT_FALSE(b->CreateFile(L"C:\\Docs\\ten.txt", 1, 3, 1, 0, nullptr, h));
    EXPECT_EQ(b->GetLastError(), 183u);
    errno = 0;
    EXPECT_EQ(b->GetLastError(), 5u);
    // Sharing 0 shuts out other opens of the file, so the next one stores 32.
    const int64_t a = open(L"C:\\Docs\\ten.txt", 3, 0, 4);
    EXPECT_FALSE(b->CreateFile(L"C:\\Docs\\ten.txt", 1, 3, 4, 0, nullptr, h));
    errno = ENOENT;  // a stored code wins over the system error
    EXPECT_EQ(b->GetLastError(), 32u);
    EXPECT_EQ(b->GetLastError(), 2u);
    b->CloseHandle(a);
}

TEST_F(BackEnd, SystemErrorsMapToWindowsCodes) {
    // Several errors share a code: EACCES, EPERM, EINVAL, EXDEV and even 0 give 5, so 5 alone does
    // not prove a refused permission. EAGAIN gives 33, the code also expected for locked ranges.
    const struct {
        int error;
        uint32_t code;
    } rows[] = {{ENOENT, 2},   {EINTR, 31},    {EIO, 31},     {ENXIO, 31},         {EBADF, 6},
                {ESPIPE, 6},   {EPIPE, 6},     {ENOMEM, 14},  {EFAULT, 487},       {EEXIST, 183},
                {ENODEV, 21},  {ENOTDIR, 161}, {EISDIR, 29},  {ENFILE, 4},         {EMFILE, 4},
                {ENOSPC, 112}, {EAGAIN, 33},   {ELOOP, 1142}, {ENAMETOOLONG, 111}, {ENOSYS, 15},
                {0, 5},        {EACCES, 5},    {EPERM, 5},    {EINVAL, 5},         {EXDEV, 5}};
    for (const auto& row : rows)
        EXPECT_EQ(LinuxFileIOClient::mapSystemError(row.error), row.code) << row.error;
}

TEST_F(BackEnd, AttributesTimesAndSizes) {
    const std::string ten = home("/Docs/ten.txt");
    // Attribute 1, read-only, takes the write bits away (0444). Attribute 0 leaves the file
    // writable by its owner only (0644).
    ASSERT_TRUE(b->SetFileAttributes(L"C:\\Docs\\ten.txt", 1));
    struct stat st;
    ASSERT_EQ(stat(ten.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    ASSERT_TRUE(b->SetFileAttributes(L"C:\\Docs\\ten.txt", 0));
    ASSERT_EQ(stat(ten.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    FileAttribData record;
    ASSERT_TRUE(b->GetFileAttributesEx(L"C:\\Docs", record));
    EXPECT_EQ(record.attributes, 0x10u);
    EXPECT_EQ(record.size, 0u);

    // 2012-02-26 (a Sunday) 13:14:15 UTC as the last write time.
    const SYSTEMTIME write = {2012, 2, 0, 26, 13, 14, 15, 0};
    ASSERT_TRUE(b->SetFileTime(L"C:\\Docs\\ten.txt", 0, nullptr, nullptr, &write));
    ASSERT_EQ(stat(ten.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1330262055);
    ASSERT_TRUE(b->GetFileAttributesEx(L"C:\\Docs\\ten.txt", record));
    EXPECT_EQ(record.lastWriteTime.wYear, 2012);
    // A file stores no weekday, so this one is worked out from the time. The hour, still 13, shows
    // that no time zone is applied.
    EXPECT_EQ(record.lastWriteTime.wDayOfWeek, 0);
    EXPECT_EQ(record.lastWriteTime.wHour, 13);

    // A sparse file of 2^32 + 5 bytes: high half first.
    const int fd = ::open(home("/big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (int64_t{1} << 32) + 5), 0);
    close(fd);
    uint32_t first = 9, second = 9;
    ASSERT_TRUE(b->GetFileSizeByPath(L"C:\\big", first, second));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 5u);

    // An absent drive fails like any other operation on it.
    first = second = 9;
    EXPECT_FALSE(b->GetFileSizeByPath(L"Q:\\big", first, second));
    // A failed call sets both halves to 0, so the 9s do not remain.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_FALSE(b->SetFileTime(L"Q:\\big", 0, nullptr, nullptr, &write));
    expectFailure(b->GetFileSizeByPath(L"C:\\none", first, second), 2);

    uint32_t spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(b->GetDiskFreeSpace(L"C:\\", spc, bps, freeClusters, total));
    struct statvfs vfs;
    ASSERT_EQ(statvfs(env.home().c_str(), &vfs), 0);
    EXPECT_EQ(spc, 1u);
    // The block size of the file system is reported as a cluster of one sector.
    EXPECT_EQ(bps, vfs.f_frsize);
    EXPECT_GT(total, 0u);
    uint64_t callerFree = 0, totalBytes = 0, totalFree = 0;
    ASSERT_TRUE(b->GetDiskFreeSpaceEx(L"C:\\", callerFree, totalBytes, totalFree));
    EXPECT_EQ(totalBytes, uint64_t{vfs.f_frsize} * vfs.f_blocks);
    // File systems may reserve blocks for root, so the caller's free space can be below the total.
    EXPECT_LE(callerFree, totalFree);
}

TEST_F(BackEnd, BinaryTypesByEnding) {
    // The name alone decides, as none of these files is made. Case is ignored, and something must
    // stand before the dot, so ".exe" fails.
    const struct {
        const wchar_t* name;
        bool result;
        uint32_t type;
    } rows[] = {{L"SETUP.EXE", true, 0}, {L"a.exe", true, 0},  {L"x.Com", true, 1}, {L"old.pif", true, 3},
                {L".exe", false, 0},     {L"a.txt", false, 0}, {L"exe", false, 0}};
    for (const auto& row : rows) {
        uint32_t type = 99;
        EXPECT_EQ(b->GetBinaryType(row.name, type), row.result);
        if (row.result) {
            EXPECT_EQ(type, row.type);
        }
    }
}

TEST_F(BackEnd, ListingsAndFindHandles) {
    DriveTestEnvironment::write(home("/Docs/.dot"), "");
    std::vector<FindFileData> list;
    int64_t handle = 0;
    // Handles count on, failed calls included.
    expectFailure(b->FindFirstFile(L"C:\\Docs\\*.none", false, handle, list), 2);
    // These numbers hold only while the searches here are the back end's first. One more
    // FindFirstFile above would shift them by one.
    EXPECT_EQ(handle, 345678);
    ASSERT_TRUE(b->FindFirstFile(L"C:\\Empty\\*", false, handle, list));
    EXPECT_EQ(handle, 345679);
    ASSERT_EQ(list.size(), 2u);
    std::set<std::wstring> names;
    for (const FindFileData& e : list) {
        names.insert(e.fileName());
        // 0x12 is the folder bit 0x10 plus the hidden bit 0x02, because the name starts with a
        // dot. In the same way .dot below has 0x20 plus 0x02.
        EXPECT_EQ(e.attributes().attributes, 0x12u);
        EXPECT_STREQ(e.alternateFileName(), L"");
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L".", L".."}));
    expectFailure(b->FindFirstFile(L"Q:\\*", false, handle, list), 5);
    EXPECT_EQ(handle, 345680);

    ASSERT_TRUE(b->ListDirectory(L"C:\\Docs\\*.*", list));
    std::map<std::wstring, uint32_t> attributes;
    // Looking up a name that was not listed yields 0, so a missing file fails its check below.
    for (const FindFileData& e : list) attributes[e.fileName()] = e.attributes().attributes;
    EXPECT_EQ(attributes[L"ten.txt"], 0x20u);
    EXPECT_EQ(attributes[L".dot"], 0x22u);
    ASSERT_TRUE(b->ListDirectory(L"C:\\Docs\\t*", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].fileName(), L"ten.txt");

    // The top of the drive: links that leave it and its parent are not listed.
    ASSERT_TRUE(b->ListDirectory(L"C:\\*", list));
    names.clear();
    for (const FindFileData& e : list) names.insert(e.fileName());
    EXPECT_EQ(names.count(L"Docs"), 1u);
    EXPECT_EQ(names.count(L"out"), 0u);
    EXPECT_EQ(names.count(L"canarylink"), 0u);
    EXPECT_EQ(names.count(L".."), 0u);
    // The drive's folder itself names no entry below it.
    expectFailure(b->ListDirectory(L"C:\\", list), 2);
    expectFailure(b->ListDirectory(L"C:", list), 2);
}

TEST_F(BackEnd, CopyMoveAndDelete) {
    std::string big;
    // The letters repeat every 26 bytes, and 4096 is 157 rounds plus 14, so blocks of such a size
    // copied in the wrong order would show.
    for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i % 26);
    DriveTestEnvironment::write(home("/big.txt"), big);
    ASSERT_TRUE(b->CopyFile(L"C:\\big.txt", L"C:\\Docs\\copy.txt", true));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/copy.txt")), big);
    expectFailure(b->CopyFile(L"C:\\big.txt", L"C:\\Docs\\copy.txt", true), 183);
    // With false the target may be replaced. 10 bytes take the place of 100000, so the old tail
    // has to go as well.
    ASSERT_TRUE(b->CopyFile(L"C:\\Docs\\ten.txt", L"C:\\Docs\\copy.txt", false));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/copy.txt")), "0123456789");

    expectFailure(b->MoveFileEx(L"C:\\big.txt", L"C:\\Docs\\copy.txt", 0), 183);
    ASSERT_TRUE(b->MoveFileEx(L"C:\\big.txt", L"C:\\Docs\\copy.txt", 1));
    EXPECT_FALSE(DriveTestEnvironment::exists(home("/big.txt")));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/copy.txt")), big);
    ASSERT_TRUE(b->MoveFileEx(L"C:\\Docs", L"C:\\Moved", 0));
    EXPECT_TRUE(DriveTestEnvironment::exists(home("/Moved/ten.txt")));

    ASSERT_TRUE(b->CreateDirectory(L"C:\\New"));
    expectFailure(b->CreateDirectory(L"C:\\New"), 183);
    struct stat st;
    ASSERT_EQ(stat(home("/New").c_str(), &st), 0);
    // The umask takes part in a new folder's mode; 0755 fits one such as 022.
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~0u);
    ASSERT_TRUE(b->DeleteFile(L"C:\\New"));  // an empty folder goes too
    ASSERT_TRUE(b->DeleteFile(L"C:\\Moved\\copy.txt"));
    expectFailure(b->DeleteFile(L"C:\\Moved\\copy.txt"), 2);
    expectFailure(b->RemoveDirectory(L"C:\\Moved"), 5);  // ENOTEMPTY
    ASSERT_TRUE(b->DeleteFile(L"C:\\Moved\\ten.txt"));
    ASSERT_TRUE(b->RemoveDirectory(L"C:\\Moved"));
}

// Each operation on a path that would leave the drive fails with 5 and
// touches nothing outside.
TEST_F(BackEnd, PathsThatLeaveTheDriveTouchNothing) {
    // Two paths aim at the canary through parent steps, the others through the links inside the
    // drive.
    const std::vector<std::wstring> hostile = {
        L"C:\\..\\outside\\canary.txt", L"C:\\Docs\\..\\..\\outside\\canary.txt",
        L"C:\\out\\canary.txt",         L"C:\\canarylink",
        L"c:/out/canary.txt",           L"Cout\\canary.txt",
    };
    // Wrapped to take just a path, so each of the 13 operations runs on each of the 6 paths.
    const std::vector<std::pair<const char*, std::function<bool(const wchar_t*)>>> operations = {
        {"open",
         [&](const wchar_t* p) {
             int64_t h;
             return b->CreateFile(p, 3, 3, 8, 0, nullptr, h);
         }},
        {"truncate",
         [&](const wchar_t* p) {
             int64_t h;
             return b->CreateFile(p, 2, 3, 2, 0, nullptr, h);
         }},
        {"list",
         [&](const wchar_t* p) {
             std::vector<FindFileData> l;
             return b->ListDirectory((std::wstring(p) + L"\\*").c_str(), l);
         }},
        {"copyFrom", [&](const wchar_t* p) { return b->CopyFile(p, L"C:\\stolen.txt", false); }},
        {"copyTo", [&](const wchar_t* p) { return b->CopyFile(L"C:\\Docs\\ten.txt", p, false); }},
        {"moveFrom", [&](const wchar_t* p) { return b->MoveFileEx(p, L"C:\\stolen.txt", 1); }},
        {"moveTo", [&](const wchar_t* p) { return b->MoveFileEx(L"C:\\Docs\\ten.txt", p, 1); }},
        {"delete", [&](const wchar_t* p) { return b->DeleteFile(p); }},
        {"setAttributes", [&](const wchar_t* p) { return b->SetFileAttributes(p, 1); }},
        {"setTime",
         [&](const wchar_t* p) {
             // This moment is 946684800 seconds after 1970 began, the stamp the canary must not
             // carry at the end.
             const SYSTEMTIME t = {2000, 1, 6, 1, 0, 0, 0, 0};
             return b->SetFileTime(p, 0, nullptr, &t, &t);
         }},
        {"attributes",
         [&](const wchar_t* p) {
             FileAttribData r;
             return b->GetFileAttributesEx(p, r);
         }},
        {"size",
         [&](const wchar_t* p) {
             uint32_t h, l;
             return b->GetFileSizeByPath(p, h, l);
         }},
        {"mkdir", [&](const wchar_t* p) { return b->CreateDirectory((std::wstring(p) + L"\\x").c_str()); }},
    };
    for (const std::wstring& path : hostile) {
        for (const auto& op : operations) {
            SCOPED_TRACE(std::string(op.first) + " " + std::string(path.begin(), path.end()));
            // An errno from the previous round must not answer for this one. 0 itself translates
            // to 5.
            errno = 0;
            expectFailure(op.second(path.c_str()), 5);
            ASSERT_TRUE(env.canaryUntouched());
        }
    }
    EXPECT_FALSE(DriveTestEnvironment::exists(home("/stolen.txt")));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")), "0123456789");
    struct stat st;
    ASSERT_EQ(stat(env.canary().c_str(), &st), 0);
    EXPECT_NE(st.st_mtime, 946684800);
    // A refused open must not leave an entry among the open handles.
    EXPECT_TRUE(dynamic_cast<LinuxFileIOClient*>(b)->openHandles().empty());
}

// Permission refusals need an unprivileged process: under root a child drops
// to nobody first.
TEST_F(BackEnd, RefusedOpenMapsToAccessDenied) {
    DriveTestEnvironment::write(home("/Docs/private.txt"), "secret");
    chmod(home("/Docs/private.txt").c_str(), 0600);
    // Other users must be able to pass through the home folder, so that the refusal comes from the
    // file's own mode.
    chmod(env.home().c_str(), 0755);
    // The child reports by exit code: 0 refused with 5, 1 opened, 2 another code, 3 privileges not
    // dropped. It leaves through _exit, so the fixture's cleanup runs only in the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            // Root owns the file, so mode 0600 shuts out the child's new user. The group is
            // changed first, because after setuid the process may no longer do so.
            chown(home("/Docs/private.txt").c_str(), 0, 0);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        } else {
            // Without root the child still owns the file, and 0600 would let it read, so all bits
            // are removed.
            chmod(home("/Docs/private.txt").c_str(), 0000);
        }
        int64_t h = 0;
        errno = 0;
        if (b->CreateFile(L"C:\\Docs\\private.txt", 1, 3, 4, 0, nullptr, h)) _exit(1);
        _exit(b->GetLastError() == 5 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// The position is set to 2 and must still be 2 after the transfers at other places.
TEST_F(BackEnd, TransfersThatReturnToThePosition) {
    const int64_t h = open(L"C:\\Docs\\ten.txt", 3, 3, 4);
    int64_t position = 0;
    ASSERT_TRUE(b->SetFilePointer(h, 2, 0, position));
    uint8_t buffer[16] = {};
    int32_t done = 0;
    ASSERT_TRUE(b->ReadFileAtPosition(h, buffer, 3, done, 5, true));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "567");
    EXPECT_FALSE(b->ReadFileAtPosition(h, buffer, 3, done, 5, false));
    ASSERT_TRUE(b->WriteFileAtPosition(h, reinterpret_cast<const uint8_t*>("ab"), 2, done, 8, true));
    // A position the seek cannot reach transfers nothing.
    EXPECT_FALSE(b->WriteFileAtPosition(h, reinterpret_cast<const uint8_t*>("ab"), 2, done, -4, true));
    ASSERT_TRUE(b->ReadFileFromStart(h, buffer, 16, done));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "01234567ab");
    ASSERT_TRUE(b->SetFilePointer(h, 0, 1, position));
    EXPECT_EQ(position, 2);

    // The file becomes exactly these 3 bytes, and the last argument, 1, is the position left
    // behind.
    ASSERT_TRUE(b->RewriteFile(h, reinterpret_cast<const uint8_t*>("xyz"), 3, 1));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")), "xyz");
    ASSERT_TRUE(b->SetFilePointer(h, 0, 1, position));
    EXPECT_EQ(position, 1);
    // With no bytes the call returns false but still empties the file, so false does not mean
    // unchanged.
    EXPECT_FALSE(b->RewriteFile(h, nullptr, 0, 0));
    EXPECT_EQ(DriveTestEnvironment::read(home("/Docs/ten.txt")), "");
    EXPECT_EQ(b->GetFileType(h), 1u);
    EXPECT_EQ(b->GetFileType(2), 0u);  // not a handle of the back end
}

TEST_F(BackEnd, SearchPathsAndWorkingDirectory) {
    const ClientDriveTable& table = ClientDriveTable::instance();
    std::string locals;
    // Entries on an absent drive or outside their drive are dropped, and a semicolon follows each
    // one kept, the last included.
    ASSERT_TRUE(table.toLocalPathList(L"C:\\Docs;Q:\\x;C:\\..\\y;C:\\Empty", locals));
    EXPECT_EQ(locals, home("/Docs;") + home("/Empty;"));
    EXPECT_FALSE(table.toLocalPathList(L"", locals));
    wchar_t buffer[128];
    // 7 is the length of "C:\Docs", the Windows form of the local folder. With 2 as the first
    // argument the result is 0.
    EXPECT_EQ(table.selectDriveFromList(1, L"Q:\\;C:\\", home("/Docs").c_str(), buffer, 128), 7u);
    EXPECT_STREQ(buffer, L"C:\\Docs");
    EXPECT_EQ(table.selectDriveFromList(2, L"Q:\\;C:\\", home("/Docs").c_str(), buffer, 128), 0u);

    // An entry that does not translate does not shift the letters of the others.
    ASSERT_EQ(b->SearchPath(L"Q:\\x;C:\\Empty;C:\\Docs", L"ten.txt", 128, buffer), 15u);
    EXPECT_STREQ(buffer, L"C:\\Docs\\ten.txt");
    // C:\out leads off the drive, so the file behind it counts as not found.
    EXPECT_EQ(b->SearchPath(L"C:\\Empty;C:\\out", L"canary.txt", 128, buffer), 0u);
    EXPECT_EQ(b->GetLastError(), 2u);

    EXPECT_EQ(b->GetFullPathName(L"c:/Docs/ten.txt", 128, buffer), 15u);
    EXPECT_STREQ(buffer, L"C:\\Docs\\ten.txt");

    // The working directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The starting directory has no Windows path to report, so the length is 0.
    EXPECT_EQ(b->GetCurrentDirectory(128, buffer), 0u);
    EXPECT_FALSE(b->SetCurrentDirectory(L"C:\\out"));
    ASSERT_TRUE(b->SetCurrentDirectory(L"C:\\Docs"));
    EXPECT_EQ(b->GetCurrentDirectory(128, buffer), 7u);
    EXPECT_STREQ(buffer, L"C:\\Docs");
    ASSERT_EQ(chdir(before), 0);
}

}  // namespace

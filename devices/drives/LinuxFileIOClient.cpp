/*
 * Carries out Windows-style file calls with POSIX calls on local files. A client path first goes
 * through localPath, which has the drive table turn it into a local one; a handle is a file
 * descriptor and goes through descriptor, which accepts only those this object opened. The helpers
 * in the unnamed namespace then do much of the work, consulting the process-wide share map on
 * opening and the lock table on reads and writes. The reason for a failure is left in the stored
 * code or in errno, so GetLastError has to be called before another call changes them.
 */
#include "drives/LinuxFileIOClient.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <limits>

#include "LinuxFileUtil.h"
#include "MACOSXUtil.h"
#include "drives/ClientDriveTable.h"
#include "drives/DriveText.h"
#include "drives/FileLockTable.h"
#include "drives/LinuxShareMap.h"

namespace {

constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kLockViolation = 33;
constexpr uint32_t kNotLocked = 158;

// Shared by all client objects of the process. A nonzero code takes precedence over errno and
// stays until GetLastError or resetProcessState clears it.
uint32_t g_storedError = 0;
// Find handles are plain numbers counted up from here; nothing is kept open behind them.
int64_t g_nextFindHandle = LinuxFileIOClient::kFirstFindHandle;

void storeError(uint32_t code) { g_storedError = code; }

// Saturates instead of cutting off the high bits: 0x100000000 becomes 0xFFFFFFFF, not 0.
uint32_t clamp32(uint64_t value) {
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

uint64_t product(uint64_t a, uint64_t b) {
    // The division detects an overflow before it happens; a is tested first because it is the
    // divisor.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

bool isInside(const std::string& path, const std::string& folder) {
    // The prefix must be followed by a slash or the end, so /srv/data2 is not inside /srv/data.
    // The folder has to come without a trailing slash, or paths below it would not match.
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// --- the plain POSIX layer ---------------------------------------------------

int Linux_CreateFile(const std::string& path, int access, int shareMode, int disposition) {
    // The delete-sharing bit is dropped before both the check and the map entry, so it plays no
    // part in share conflicts.
    shareMode &= ~LinuxShareMap::kShareDelete;
    LinuxShareMap& shares = LinuxShareMap::instance();
    // Checked before open because the flags below may truncate: an open refused here must not have
    // emptied the file already.
    if (shares.isOpen(path) && !shares.checkShare(access, shareMode, nullptr, path, false)) {
        storeError(kSharingViolation);
        return -1;
    }
    int flags;
    switch (access & 3) {
        case 3:
            // open refuses a folder for writing, so a read-write request on one falls back to
            // read-only.
            flags = IsDirectory(path.c_str()) ? O_RDONLY : O_RDWR;
            break;
        case 2:
            flags = O_WRONLY;
            break;
        default:
            flags = O_RDONLY;
            break;
    }
    // 1 creates and fails if the file exists, 2 creates or empties, 8 opens or creates, 16 empties
    // an existing file; any other value opens what is there.
    switch (disposition) {
        case 1:
            flags |= O_CREAT | O_EXCL;
            break;
        case 2:
            flags |= O_CREAT | O_TRUNC;
            break;
        case 8:
            flags |= O_CREAT;
            break;
        case 16:
            flags |= O_TRUNC;
            break;
        default:
            break;
    }
    // O_CLOEXEC keeps the descriptor out of programs the process starts, and O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal. The mode 0644 is reduced by the
    // umask and matters only when the file is created.
    const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return -1;
    // The map can still refuse at this point; the descriptor is then closed at once, so that no
    // file stays open without an entry.
    if (!shares.addHandle(fd, path, shareMode, access)) {
        close(fd);
        storeError(kSharingViolation);
        return -1;
    }
    // Reads and writes through fd are refused until the lock table knows it.
    FileLockTable::instance().addHandle(fd, path);
    return fd;
}

bool Linux_CloseHandle(int fd) {
    // 0 stands for no handle, so closing it succeeds and leaves standard input alone.
    if (fd == 0) return true;
    const int result = close(fd);
    // Saved because the table updates could change errno. Both entries go even when close reports
    // an error: Linux has normally released the number by then, and a later open may get it again.
    const int error = errno;
    LinuxShareMap::instance().removeHandle(fd);
    FileLockTable::instance().removeHandle(fd);
    errno = error;
    return result == 0;
}

ssize_t Linux_ReadFile(int fd, uint8_t* buffer, int32_t count) {
    // The lock check needs the range, and read works from the handle's own position, so that is
    // asked for first. A pipe, which cannot seek, fails here.
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return -1;
    if (!FileLockTable::instance().canRead(fd, static_cast<uint64_t>(position),
                                           static_cast<uint64_t>(count))) {
        storeError(kLockViolation);
        return -1;
    }
    return read(fd, buffer, static_cast<size_t>(count));
}

ssize_t Linux_WriteFile(int fd, const uint8_t* data, int32_t count) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return -1;
    // The whole requested range is checked, even if write then takes fewer bytes.
    if (!FileLockTable::instance().canWrite(fd, static_cast<uint64_t>(position),
                                            static_cast<uint64_t>(count))) {
        storeError(kLockViolation);
        return -1;
    }
    return write(fd, data, static_cast<size_t>(count));
}

bool Linux_SetEndOfFile(int fd) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return false;
    // Measuring the end moves the handle, which is why it is moved back to position below.
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return false;
    bool ok = true;
    int error = 0;
    if (position < end) {
        ok = ftruncate(fd, position) == 0;
    } else if (position > end) {
        // Growing writes one zero just before the new end: with 100 bytes and the handle at 150,
        // byte 149 is written and the size becomes 150. The bytes between read as zeros, and
        // pwrite does not move the handle.
        const uint8_t zero = 0;
        ok = pwrite(fd, &zero, 1, position - 1) == 1;
    }
    // The first failure is the one to report, so its errno is kept across the seek back; EIO is
    // used when errno was 0.
    if (!ok) error = errno;
    if (lseek(fd, position, SEEK_SET) < 0 && ok) return false;
    if (!ok) errno = error != 0 ? error : EIO;
    return ok;
}

bool Linux_SetFileAttributes(const std::string& path, uint32_t attributes) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Setting the bit takes write permission from everybody, while clearing it gives it back to
    // the owner only: 0666 becomes 0444, then 0644.
    if (attributes & 0x01) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else {
        mode |= S_IWUSR;
    }
    // The same scheme for read permission: 0644 becomes 0200 with the bit set and 0600 once it is
    // cleared again.
    if (attributes & 0x04) {
        mode &= ~static_cast<mode_t>(S_IRUSR | S_IRGRP | S_IROTH);
    } else {
        mode |= S_IRUSR;
    }
    return chmod(path.c_str(), mode) == 0;
}

bool Linux_MoveFile(const std::string& source, const std::string& target, int32_t flags) {
    const bool replace = (flags & 1) != 0;
    // rename replaces an existing file without asking, so it is tried only when the target is
    // missing or bit 0 of flags allows replacing.
    if (!PathExists(target.c_str()) || replace) {
        if (rename(source.c_str(), target.c_str()) == 0) return true;
        const int error = errno;
        std::fprintf(stderr, "Linux_MoveFile: rename Failed: %s\n", std::strerror(error));
        // Put back because printing may have changed it.
        errno = error;
    }
    std::string folder;
    // Reached after a failed rename, for instance between two file systems, or when the target
    // exists and may not be replaced. The move is then attempted by copying, with !replace passed
    // on as the fail-if-exists flag.
    if (!GetDirectoryPart(folder, source.c_str())) return false;
    std::string name;
    if (GetFileNamePart(name, source.c_str())) {
        // The source goes only after the copy has succeeded. If that delete fails, the move as a
        // whole reports failure.
        if (!Linux_CopyFile(source.c_str(), target.c_str(), !replace)) return false;
        return Linux_DeleteFile(source.c_str());
    }
    return MoveDirectory(source.c_str(), target.c_str(), !replace);
}

bool toTime(const SYSTEMTIME* given, struct timespec& out) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    SystemTimeToTm(given, &tm);
    // timegm takes the fields as UTC, whatever the local time zone is.
    const time_t t = timegm(&tm);
    // -1 is timegm's error value, so the one real second it also names, 23:59:59 on 31 December
    // 1969, is refused as well.
    if (t == static_cast<time_t>(-1)) {
        errno = EINVAL;
        return false;
    }
    out.tv_sec = t;
    out.tv_nsec = 0;
    return true;
}

bool Linux_SetFileTime(const std::string& path, const SYSTEMTIME* lastAccess, const SYSTEMTIME* lastWrite) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // Starting from the file's present times lets a null argument leave its time unchanged, since
    // utimensat sets both from this array.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (lastAccess != nullptr && !toTime(lastAccess, times[0])) return false;
    if (lastWrite != nullptr && !toTime(lastWrite, times[1])) return false;
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Lists the entries of the path's folder that match its last component. With
// a confining folder, entries that lead out of it (links, "..") are left out.
bool Linux_FindFiles(const std::string& path, const std::string& confine, std::vector<FindFileData>& list) {
    list.clear();
    std::string folder;
    if (!GetParentDirectory(folder, path.c_str())) return false;
    std::string pattern;
    // A path without a search pattern lists everything in the folder.
    if (!GetSearchPattern(pattern, path.c_str())) pattern = "*";
    DIR* dir = OpenDirectory(folder.c_str());
    if (dir == nullptr) return false;
    bool matched = false;
    std::string full;
    while (struct dirent* entry = ReadDirectory(dir, pattern.c_str())) {
        // Set before the filters below: when all matches are skipped, the call succeeds with an
        // empty list, while file not found means that no name matched.
        matched = true;
        JoinPath(full, folder.c_str(), entry->d_name);
        if (!confine.empty()) {
            // Only entries that can lead elsewhere need resolving: "..", links, and those whose
            // type the file system did not report. The others lie inside the folder by their place
            // in it.
            const bool mayLeave = std::strcmp(entry->d_name, "..") == 0 || entry->d_type == DT_LNK ||
                                  entry->d_type == DT_UNKNOWN;
            if (mayLeave) {
                char real[PATH_MAX];
                // realpath follows the links to the end; an entry whose target is missing or
                // outside the confining folder is dropped.
                if (realpath(full.c_str(), real) == nullptr || !isInside(real, confine)) continue;
            }
        }
        struct stat st;
        // stat follows links, so the record describes the target. A dangling link, or an entry
        // deleted since it was read, is left out.
        if (stat(full.c_str(), &st) != 0) continue;
        FileAttribData record;
        std::memset(&record, 0, sizeof record);
        StatToFindData(&record, &st);
        // By Unix custom a leading dot hides a name. The bit is added here because StatToFindData
        // is given only the stat data, not the name.
        if (entry->d_name[0] == '.') record.attributes |= kFileAttribHidden;
        list.emplace_back(&record, entry->d_name, "");
    }
    CloseDirectory(dir);
    if (!matched) {
        storeError(kFileNotFound);
        return false;
    }
    return true;
}

}  // namespace

// --- LinuxFileIOClient -------------------------------------------------------------

LinuxFileIOClient::LinuxFileIOClient(FileIOClient* owner) : m_owner(owner) {}

// Handles still open stay open: the host may not have closed them yet.
LinuxFileIOClient::~LinuxFileIOClient() = default;

std::unique_ptr<GenericFileIOInterface> createLinuxFileIOClient(FileIOClient* owner) {
    return std::unique_ptr<GenericFileIOInterface>(new LinuxFileIOClient(owner));
}

// Resets what outlives a single client object. Descriptors still open are not closed but lose
// their table entries, so reads and writes through them are refused afterwards.
void LinuxFileIOClient::resetProcessState() {
    ClientDriveTable::reset();
    LinuxShareMap::reset();
    FileLockTable::reset();
    g_storedError = 0;
    g_nextFindHandle = kFirstFindHandle;
}

uint32_t LinuxFileIOClient::mapSystemError(int error) {
    // Each branch gives a nonzero code, and an errno without a case of its own, 0 included,
    // becomes access denied.
    switch (error) {
        case ENOENT:
            return 2;
        case EINTR:
        case EIO:
        case ENXIO:
            return 31;
        case EBADF:
        case ESPIPE:
        case EPIPE:
            return 6;
        case ENOMEM:
            return 14;
        case EFAULT:
            return 487;
        case EEXIST:
            return 183;
        case ENODEV:
            return 21;
        case ENOTDIR:
            return 161;
        case EISDIR:
            return 29;
        case ENFILE:
        case EMFILE:
            return 4;
        case ENOSPC:
            return 112;
        case EAGAIN:
            return 33;
        case ELOOP:
            return 1142;
        case ENAMETOOLONG:
            return 111;
        case ENOSYS:
            return 15;
        default:
            return kAccessDenied;
    }
}

uint32_t LinuxFileIOClient::GetLastError() {
    // A stored code wins because errno may still hold the result of some other system call.
    const uint32_t code = g_storedError != 0 ? g_storedError : mapSystemError(errno);
    g_storedError = 0;
    return code;
}

bool LinuxFileIOClient::localPath(const wchar_t* path, std::string& local) {
    switch (ClientDriveTable::instance().resolve(path, local)) {
        case ClientDriveTable::Resolution::Ok:
            return true;
        case ClientDriveTable::Resolution::Escapes:
            // Stored explicitly, as a path that leaves its drive is refused by the table's rules
            // and not by a system call.
            storeError(kAccessDenied);
            return false;
        case ClientDriveTable::Resolution::NoDrive:
        default:
            return false;
    }
}

bool LinuxFileIOClient::descriptor(int64_t handle, int& fd) {
    // The range is checked before the cast: 0x100000003 would otherwise pass for descriptor 3. The
    // set then shuts out descriptors that the process holds for other purposes.
    if (handle < 0 || handle > INT_MAX || m_handles.count(static_cast<int>(handle)) == 0) {
        storeError(kInvalidHandle);
        return false;
    }
    fd = static_cast<int>(handle);
    return true;
}

bool LinuxFileIOClient::CreateFile(const wchar_t* path, int access, int shareMode, int disposition, int32_t,
                                   FileAttribData* record, int64_t& handle) {
    handle = 0;
    std::string local;
    if (!localPath(path, local)) return false;
    const int fd = Linux_CreateFile(local, access, shareMode, disposition);
    if (fd < 0) return false;
    if (record != nullptr) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            // A failed call leaves nothing open and nothing in the tables.
            const int error = errno;
            Linux_CloseHandle(fd);
            // The caller should see why fstat failed, not an errno left by the clean-up.
            errno = error;
            return false;
        }
        StatToFindData(record, &st);
    }
    // From here on descriptor accepts the number.
    m_handles.insert(fd);
    handle = fd;
    return true;
}

bool LinuxFileIOClient::CloseHandle(int64_t handle) {
    if (handle == 0) return true;
    int fd;
    if (!descriptor(handle, fd)) return false;
    // Taken out before the close, so a second request for the same number is refused even if close
    // fails.
    m_handles.erase(fd);
    return Linux_CloseHandle(fd);
}

bool LinuxFileIOClient::GetFileInformationByHandle(int64_t handle, FileAttribData& record,
                                                   uint32_t& volumeSerialNumber, uint32_t& linkCount,
                                                   uint64_t& fileIndex) {
    volumeSerialNumber = kVolumeSerialNumber;
    int fd;
    if (!descriptor(handle, fd)) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    StatToFindData(&record, &st);
    // A file deleted while open has no links left; it is reported with one.
    linkCount = st.st_nlink == 0 ? 1 : static_cast<uint32_t>(st.st_nlink);
    fileIndex = static_cast<uint64_t>(st.st_ino);
    return true;
}

bool LinuxFileIOClient::SetEndOfFile(int64_t handle) {
    int fd;
    return descriptor(handle, fd) && Linux_SetEndOfFile(fd);
}

bool LinuxFileIOClient::DeleteFile(const wchar_t* path) {
    std::string local;
    if (!localPath(path, local)) return false;
    if (Linux_DeleteFile(local.c_str())) return true;
    // Like the system's remove: an empty folder goes too.
    if (errno == EISDIR) return Linux_RemoveDirectory(local.c_str());
    return false;
}

bool LinuxFileIOClient::GetFileSize(int64_t handle, int64_t& size) {
    int fd;
    if (!descriptor(handle, fd)) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size = st.st_size;
    return true;
}

bool LinuxFileIOClient::SetFilePointer(int64_t handle, int64_t distance, int32_t method, int64_t& position) {
    int fd;
    if (!descriptor(handle, fd)) return false;
    // The method is the index: 0 counts from the start, 1 from the current position, 2 from the
    // end. Any other value has to be refused before the array is used.
    static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method < 0 || method > 2) {
        storeError(kAccessDenied);
        return false;
    }
    const off_t at = lseek(fd, distance, kWhence[method]);
    if (at < 0) return false;
    position = at;
    return true;
}

// Change notification is not offered: these four calls fail, store no code and leave the
// out-parameters alone.
bool LinuxFileIOClient::FindFirstChangeNotification(const wchar_t*, bool, int32_t, int64_t&) { return false; }
bool LinuxFileIOClient::FindNextChangeNotification(int64_t) { return false; }
bool LinuxFileIOClient::FindCloseChangeNotification(int64_t) { return false; }
bool LinuxFileIOClient::ChangeNotificationQuery(int64_t) { return false; }

bool LinuxFileIOClient::GetVolumeLabel(const wchar_t* path, wchar_t* buffer, uint32_t size) {
    return ClientDriveTable::instance().getVolumeLabel(path, buffer, size);
}

int32_t LinuxFileIOClient::GetDriveType(const wchar_t* path, int32_t& type) {
    type = ClientDriveTable::instance().getDriveType(path);
    return type;
}

bool LinuxFileIOClient::GetLogicalDrives(uint32_t& mask) {
    mask = ClientDriveTable::instance().getDriveMask();
    return true;
}

// This call and the next two report success for any path; the value for an unknown drive is
// whatever the table returns.
bool LinuxFileIOClient::GetVolumeSerialNumber(const wchar_t* path, uint32_t& value) {
    value = ClientDriveTable::instance().getVolumeSerialNumber(path);
    return true;
}

bool LinuxFileIOClient::GetMaximumComponentLength(const wchar_t* path, uint32_t& value) {
    value = ClientDriveTable::instance().getMaximumComponentLength(path);
    return true;
}

bool LinuxFileIOClient::GetFileSystemFlags(const wchar_t* path, uint32_t& value) {
    value = ClientDriveTable::instance().getFileSystemFlags(path);
    return true;
}

bool LinuxFileIOClient::GetFileSystemName(const wchar_t* path, wchar_t* buffer, uint32_t size) {
    return ClientDriveTable::instance().getFileSystemName(path, buffer, size);
}

bool LinuxFileIOClient::GetFileSizeByPath(const wchar_t* path, uint32_t& first, uint32_t& second) {
    first = second = 0;
    std::string local;
    if (!localPath(path, local)) return false;
    struct stat st;
    if (stat(local.c_str(), &st) != 0) return false;
    const uint64_t size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
    // A file of 5 GiB, 0x140000000 bytes, gives 1 in first and 0x40000000 in second.
    first = static_cast<uint32_t>(size >> 32);
    second = static_cast<uint32_t>(size);
    return true;
}

bool LinuxFileIOClient::GetDiskFreeSpace(const wchar_t* path, uint32_t& sectorsPerCluster,
                                         uint32_t& bytesPerSector, uint32_t& freeClusters,
                                         uint32_t& totalClusters) {
    std::string local;
    if (!localPath(path, local)) return false;
    struct statvfs vfs;
    if (statvfs(local.c_str(), &vfs) != 0) return false;
    // With one sector per cluster, a cluster is one file system fragment, the unit in which
    // statvfs counts blocks. Counts above 32 bits saturate, so with 4096-byte fragments sizes are
    // exact up to just under 16 TiB.
    sectorsPerCluster = 1;
    bytesPerSector = clamp32(vfs.f_frsize);
    freeClusters = clamp32(vfs.f_bfree);
    totalClusters = clamp32(vfs.f_blocks);
    return true;
}

bool LinuxFileIOClient::GetDiskFreeSpaceEx(const wchar_t* path, uint64_t& freeToCaller, uint64_t& totalBytes,
                                           uint64_t& totalFree) {
    std::string local;
    if (!localPath(path, local)) return false;
    struct statvfs vfs;
    if (statvfs(local.c_str(), &vfs) != 0) return false;
    // f_bavail leaves out blocks reserved for privileged users, which f_bfree includes, so the
    // caller's share can be smaller than the total free space.
    freeToCaller = product(vfs.f_frsize, vfs.f_bavail);
    totalBytes = product(vfs.f_frsize, vfs.f_blocks);
    totalFree = product(vfs.f_frsize, vfs.f_bfree);
    return true;
}

bool LinuxFileIOClient::GetFileAttributesEx(const wchar_t* path, FileAttribData& record) {
    std::string local;
    if (!localPath(path, local)) return false;
    struct stat st;
    if (stat(local.c_str(), &st) != 0) return false;
    StatToFindData(&record, &st);
    return true;
}

bool LinuxFileIOClient::RemoveDirectory(const wchar_t* path) {
    std::string local;
    return localPath(path, local) && Linux_RemoveDirectory(local.c_str());
}

bool LinuxFileIOClient::SetFileAttributes(const wchar_t* path, uint32_t attributes) {
    std::string local;
    return localPath(path, local) && Linux_SetFileAttributes(local, attributes);
}

bool LinuxFileIOClient::CreateDirectory(const wchar_t* path) {
    std::string local;
    return localPath(path, local) && Linux_CreateDirectory(local.c_str());
}

bool LinuxFileIOClient::CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists) {
    std::string from, to;
    // Both paths have to translate before the copy starts; the first one that fails ends the call
    // with its own error.
    return localPath(source, from) && localPath(target, to) &&
           Linux_CopyFile(from.c_str(), to.c_str(), failIfExists);
}

bool LinuxFileIOClient::MoveFileEx(const wchar_t* source, const wchar_t* target, int32_t flags) {
    std::string from, to;
    return localPath(source, from) && localPath(target, to) && Linux_MoveFile(from, to, flags);
}

bool LinuxFileIOClient::LockFile(int64_t handle, int64_t offset, int64_t length) {
    int fd;
    if (!descriptor(handle, fd)) return false;
    // The signed values are reinterpreted as unsigned, so a length of -1 becomes 2^64-1, the
    // whole-file lock. The lock exists only in this process's table; other programs do not notice
    // it.
    if (!FileLockTable::instance().lock(fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(length))) {
        storeError(kLockViolation);
        return false;
    }
    return true;
}

bool LinuxFileIOClient::UnlockFile(int64_t handle, int64_t offset, int64_t length) {
    int fd;
    if (!descriptor(handle, fd)) return false;
    // Converted as in LockFile, because the table releases a lock only for exactly the same
    // numbers.
    if (!FileLockTable::instance().unlock(fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(length))) {
        storeError(kNotLocked);
        return false;
    }
    return true;
}

bool LinuxFileIOClient::GetClientDriveInformation(uint32_t& mask, std::vector<ClientDriveRecord>& records) {
    records.clear();
    GetLogicalDrives(mask);
    // countDrives looks at the same 26 bits as the loop below, so each record gets filled: mask
    // 0xC gives two, for C: and then D:.
    const int count = countDrives(mask);
    if (count == 0) return false;
    records.resize(static_cast<size_t>(count));
    size_t next = 0;
    for (int letter = 0; letter < 26 && next < records.size(); ++letter) {
        if ((mask & (1u << letter)) == 0) continue;
        const wchar_t path[4] = {static_cast<wchar_t>(L'A' + letter), L':', L'\\', 0};
        ClientDriveRecord& r = records[next++];
        GetDriveType(path, r.driveType);
        // 64 here and 12 below are the sizes of the record's arrays in characters and have to
        // change together with them.
        GetVolumeLabel(path, r.volumeLabel, 64);
        GetVolumeSerialNumber(path, r.volumeSerialNumber);
        GetMaximumComponentLength(path, r.maximumComponentLength);
        GetFileSystemFlags(path, r.fileSystemFlags);
        GetFileSystemName(path, r.fileSystemName, 12);
    }
    return true;
}

// The creation time is ignored, as utimensat offers no way to set one.
bool LinuxFileIOClient::SetFileTime(const wchar_t* path, int64_t, const SYSTEMTIME*,
                                    const SYSTEMTIME* lastAccess, const SYSTEMTIME* lastWrite) {
    std::string local;
    return localPath(path, local) && Linux_SetFileTime(local, lastAccess, lastWrite);
}

bool LinuxFileIOClient::ReadFileAt(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done,
                                   int64_t offset, SYSTEMTIME&) {
    done = 0;
    int fd;
    if (!descriptor(handle, fd)) return false;
    // This seek is lasting: afterwards the handle stands behind the bytes read, unlike with
    // ReadFileAtPosition.
    if (offset != -1 && lseek(fd, offset, SEEK_SET) != offset) return false;
    const ssize_t n = Linux_ReadFile(fd, buffer, count);
    if (n < 0) return false;
    // Reading 0 bytes is a success, which is how the end of the file shows.
    done = static_cast<int32_t>(n);
    return true;
}

bool LinuxFileIOClient::WriteFileAt(int64_t handle, const uint8_t* data, int32_t count, int32_t& done,
                                    int64_t offset, SYSTEMTIME&) {
    done = 0;
    int fd;
    if (!descriptor(handle, fd)) return false;
    if (offset != -1 && lseek(fd, offset, SEEK_SET) != offset) return false;
    const ssize_t n = Linux_WriteFile(fd, data, count);
    if (n < 0) return false;
    // A short write still counts as success, so callers have to compare done with count, as
    // RewriteFile does.
    done = static_cast<int32_t>(n);
    return true;
}

bool LinuxFileIOClient::ListDirectory(const wchar_t* path, std::vector<FindFileData>& list) {
    list.clear();
    std::string local;
    if (!localPath(path, local)) return false;
    std::string root;
    ClientDriveTable::instance().getRootPath(path, root);
    // The folder itself names no entry below it; its parent is outside.
    if (local == root) {
        storeError(kFileNotFound);
        return false;
    }
    std::string confine;
    // A drive on the whole file system has nothing outside it, so confine stays empty and the
    // filter is off. Any other root is resolved first, because entries are compared in resolved
    // form and a root that is itself a link would match none of them.
    if (root != "/") {
        char real[PATH_MAX];
        if (realpath(root.c_str(), real) == nullptr) return false;
        confine = real;
    }
    return Linux_FindFiles(local, confine, list);
}

bool LinuxFileIOClient::FindFirstFile(const wchar_t* path, bool, int64_t& findHandle,
                                      std::vector<FindFileData>& list) {
    // The number is used up even when the listing fails. The complete list is returned at once, so
    // there is no search to continue under it.
    findHandle = g_nextFindHandle++;
    return ListDirectory(path, list);
}

bool LinuxFileIOClient::ReadFile(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) {
    SYSTEMTIME unused;
    // -1 reads at the handle's own position and moves it on.
    return ReadFileAt(handle, buffer, count, done, -1, unused);
}

bool LinuxFileIOClient::WriteFile(int64_t handle, const uint8_t* data, int32_t count, int32_t& done) {
    SYSTEMTIME unused;
    return WriteFileAt(handle, data, count, done, -1, unused);
}

uint32_t LinuxFileIOClient::GetFileType(int64_t handle) {
    int fd;
    // 0 is also the answer for other kinds of file, so only the stored code tells a bad handle
    // apart.
    if (!descriptor(handle, fd)) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return 1;
    if (S_ISCHR(st.st_mode)) return 2;
    return 0;
}

bool LinuxFileIOClient::GetBinaryType(const wchar_t* name, uint32_t& type) {
    if (name == nullptr) return false;
    const size_t length = std::wcslen(name);
    // Judged by the name alone, without opening the file. At least one character must come before
    // the ending: "a.exe" passes, ".exe" does not.
    if (length < 5) return false;
    std::wstring ending;
    for (size_t i = length - 4; i < length; ++i) ending += static_cast<wchar_t>(std::towlower(name[i]));
    if (ending == L".exe") {
        type = 0;
    } else if (ending == L".com") {
        type = 1;
    } else if (ending == L".pif") {
        type = 3;
    } else {
        return false;
    }
    return true;
}

uint32_t LinuxFileIOClient::GetFullPathName(const wchar_t* path, uint32_t size, wchar_t* buffer) {
    std::string local;
    if (!localPath(path, local)) return 0;
    return ClientDriveTable::instance().toClientPath(path, local.c_str(), buffer, size);
}

// Runs transfer with the handle moved to position, then moves it back so that the caller's place
// in the file is kept. The transfers go through ReadFile or WriteFile on the same descriptor, so
// their lock check sees the temporary position.
template <class Transfer>
bool LinuxFileIOClient::atPosition(int fd, int64_t position, Transfer transfer) {
    const off_t back = lseek(fd, 0, SEEK_CUR);
    // A transfer at a position the seek did not reach would be at the wrong place.
    if (back < 0 || lseek(fd, position, SEEK_SET) != position) return false;
    const bool ok = transfer();
    const int error = errno;
    if (lseek(fd, back, SEEK_SET) < 0 && ok) return false;
    // The seek back must not hide why the transfer failed.
    errno = error;
    return ok;
}

bool LinuxFileIOClient::ReadFileAtPosition(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done,
                                           int64_t position, bool flag) {
    done = 0;
    int fd;
    if (!flag || !descriptor(handle, fd)) return false;
    return atPosition(fd, position, [&] { return ReadFile(handle, buffer, count, done); });
}

bool LinuxFileIOClient::WriteFileAtPosition(int64_t handle, const uint8_t* data, int32_t count, int32_t& done,
                                            int64_t position, bool flag) {
    done = 0;
    int fd;
    if (!flag || !descriptor(handle, fd)) return false;
    return atPosition(fd, position, [&] { return WriteFile(handle, data, count, done); });
}

bool LinuxFileIOClient::ReadFileFromStart(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) {
    done = 0;
    int fd;
    if (!descriptor(handle, fd)) return false;
    return atPosition(fd, 0, [&] { return ReadFile(handle, buffer, count, done); });
}

bool LinuxFileIOClient::RewriteFile(int64_t handle, const uint8_t* data, int32_t count, int64_t position) {
    int fd;
    if (!descriptor(handle, fd)) return false;
    // Linux_SetEndOfFile cuts at the current position, so the seek to 0 has to come first. The old
    // contents are gone once this line succeeds, even if a later step fails.
    if (lseek(fd, 0, SEEK_SET) != 0 || !Linux_SetEndOfFile(fd)) return false;
    if (data == nullptr) return false;
    int32_t done = 0;
    // Here a short write is a failure, because the file would hold only part of the data.
    if (!WriteFile(handle, data, count, done) || done != count) return false;
    return lseek(fd, position, SEEK_SET) == position;
}

uint32_t LinuxFileIOClient::SearchPath(const wchar_t* folders, const wchar_t* name, uint32_t size,
                                       wchar_t* buffer) {
    std::string pattern;
    // The name is compared with single directory entries, so one containing a slash is turned away
    // at once.
    if (folders == nullptr || name == nullptr || !drivetext::toUtf8(name, pattern) || pattern.empty() ||
        pattern.find('/') != std::string::npos)
        return 0;
    const ClientDriveTable& table = ClientDriveTable::instance();
    // Each entry keeps its own letter: entries that do not translate are skipped
    // without shifting the others.
    std::wstring entry;
    // The loop has no end condition because the terminating zero also closes the last entry and is
    // handled before the break. "C:\a;D:\b" is searched as C:\a, then D:\b.
    for (const wchar_t* p = folders;; ++p) {
        if (*p != 0 && *p != L';') {
            entry += *p;
            continue;
        }
        std::string local;
        if (!entry.empty() && table.toLocalPath(entry.c_str(), local)) {
            if (DIR* dir = OpenDirectory(local.c_str())) {
                const struct dirent* found = ReadDirectory(dir, pattern.c_str());
                std::string hit;
                // Joined before the directory is closed, since found points into storage that
                // belongs to the open stream.
                if (found != nullptr) JoinPath(hit, local.c_str(), found->d_name);
                CloseDirectory(dir);
                if (!hit.empty()) return table.toClientPath(entry.c_str(), hit.c_str(), buffer, size);
            }
        }
        entry.clear();
        if (*p == 0) break;
    }
    storeError(kFileNotFound);
    return 0;
}

bool LinuxFileIOClient::SetCurrentDirectory(const wchar_t* path) {
    if (path == nullptr || std::wcslen(path) > 1023) return false;
    std::string local;
    if (!localPath(path, local) || chdir(local.c_str()) != 0) return false;
    // chdir changes the directory of the whole process. The client path is remembered only after
    // it worked, so a failed call keeps the previous one.
    m_currentDirectory = path;
    return true;
}

uint32_t LinuxFileIOClient::GetCurrentDirectory(uint32_t size, wchar_t* buffer) {
    if (m_currentDirectory.empty()) return 0;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    // getcwd gives a local path; the client path remembered by SetCurrentDirectory goes along for
    // the translation back.
    return ClientDriveTable::instance().toClientPath(m_currentDirectory.c_str(), cwd, buffer, size);
}

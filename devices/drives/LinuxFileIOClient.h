#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drives/GenericFileIOInterface.h"

class FileIOClient;

// The drive component's back end on the local POSIX file system. Paths are
// confined to their drive's folder (ClientDriveTable), opens follow the share
// map, reads, writes and locks the lock table; only descriptors this back end
// opened and has not closed are accepted as handles.
class LinuxFileIOClient : public GenericFileIOInterface {
public:
    static constexpr int64_t kFirstFindHandle = 345678;
    static constexpr uint32_t kVolumeSerialNumber = 0x33ffaa33u;

    explicit LinuxFileIOClient(FileIOClient* owner);
    ~LinuxFileIOClient() override;

    // Forgets the process-wide state of the client drives (drive table, share
    // map, lock table, stored error, find-handle counter); tests only.
    static void resetProcessState();
    // The Windows code of a system error (5 for 0 and every unlisted one).
    static uint32_t mapSystemError(int error);

    uint32_t GetLastError() override;
    bool CreateFile(const wchar_t* path, int access, int shareMode, int disposition, int32_t attributes,
                    FileAttribData* record, int64_t& handle) override;
    bool CloseHandle(int64_t handle) override;
    bool GetFileInformationByHandle(int64_t handle, FileAttribData& record, uint32_t& volumeSerialNumber,
                                    uint32_t& linkCount, uint64_t& fileIndex) override;
    bool SetEndOfFile(int64_t handle) override;
    bool DeleteFile(const wchar_t* path) override;
    bool GetFileSize(int64_t handle, int64_t& size) override;
    bool SetFilePointer(int64_t handle, int64_t distance, int32_t method, int64_t& position) override;
    bool FindFirstChangeNotification(const wchar_t* path, bool watchSubtree, int32_t filter,
                                     int64_t& handle) override;
    bool FindNextChangeNotification(int64_t handle) override;
    bool FindCloseChangeNotification(int64_t handle) override;
    bool ChangeNotificationQuery(int64_t handle) override;
    bool GetVolumeLabel(const wchar_t* path, wchar_t* buffer, uint32_t size) override;
    int32_t GetDriveType(const wchar_t* path, int32_t& type) override;
    bool GetLogicalDrives(uint32_t& mask) override;
    bool GetVolumeSerialNumber(const wchar_t* path, uint32_t& value) override;
    bool GetMaximumComponentLength(const wchar_t* path, uint32_t& value) override;
    bool GetFileSystemFlags(const wchar_t* path, uint32_t& value) override;
    bool GetFileSystemName(const wchar_t* path, wchar_t* buffer, uint32_t size) override;
    bool GetFileSizeByPath(const wchar_t* path, uint32_t& first, uint32_t& second) override;
    bool GetDiskFreeSpace(const wchar_t* path, uint32_t& sectorsPerCluster, uint32_t& bytesPerSector,
                          uint32_t& freeClusters, uint32_t& totalClusters) override;
    bool GetDiskFreeSpaceEx(const wchar_t* path, uint64_t& freeToCaller, uint64_t& totalBytes,
                            uint64_t& totalFree) override;
    bool GetFileAttributesEx(const wchar_t* path, FileAttribData& record) override;
    bool RemoveDirectory(const wchar_t* path) override;
    bool SetFileAttributes(const wchar_t* path, uint32_t attributes) override;
    bool CreateDirectory(const wchar_t* path) override;
    bool CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists) override;
    bool MoveFileEx(const wchar_t* source, const wchar_t* target, int32_t flags) override;
    bool LockFile(int64_t handle, int64_t offset, int64_t length) override;
    bool UnlockFile(int64_t handle, int64_t offset, int64_t length) override;
    bool GetClientDriveInformation(uint32_t& mask, std::vector<ClientDriveRecord>& records) override;
    bool SetFileTime(const wchar_t* path, int64_t reserved, const SYSTEMTIME* creation,
                     const SYSTEMTIME* lastAccess, const SYSTEMTIME* lastWrite) override;
    bool ReadFileAt(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done, int64_t offset,
                    SYSTEMTIME& time) override;
    bool WriteFileAt(int64_t handle, const uint8_t* data, int32_t count, int32_t& done, int64_t offset,
                     SYSTEMTIME& time) override;
    bool ListDirectory(const wchar_t* path, std::vector<FindFileData>& list) override;
    bool FindFirstFile(const wchar_t* path, bool flag, int64_t& findHandle,
                       std::vector<FindFileData>& list) override;
    bool ReadFile(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) override;
    bool WriteFile(int64_t handle, const uint8_t* data, int32_t count, int32_t& done) override;
    uint32_t GetFileType(int64_t handle) override;
    bool GetBinaryType(const wchar_t* name, uint32_t& type) override;
    uint32_t GetFullPathName(const wchar_t* path, uint32_t size, wchar_t* buffer) override;
    bool ReadFileAtPosition(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done, int64_t position,
                            bool atPosition) override;
    bool WriteFileAtPosition(int64_t handle, const uint8_t* data, int32_t count, int32_t& done,
                             int64_t position, bool atPosition) override;
    bool ReadFileFromStart(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) override;
    bool RewriteFile(int64_t handle, const uint8_t* data, int32_t count, int64_t position) override;
    uint32_t SearchPath(const wchar_t* folders, const wchar_t* name, uint32_t size, wchar_t* buffer) override;
    bool SetCurrentDirectory(const wchar_t* path) override;
    uint32_t GetCurrentDirectory(uint32_t size, wchar_t* buffer) override;

    FileIOClient* owner() const { return m_owner; }
    // The descriptors this back end holds open.
    const std::set<int>& openHandles() const { return m_handles; }

private:
    // The local path of a client path; false (5 stored when it would leave
    // its drive) otherwise.
    bool localPath(const wchar_t* path, std::string& local);
    // The descriptor of a handle this back end opened; false (6 stored) otherwise.
    bool descriptor(int64_t handle, int& fd);

    // Transfers at position, then returns to where the handle was.
    template <class Transfer>
    bool atPosition(int fd, int64_t position, Transfer transfer);

    FileIOClient* m_owner;  // not owned
    std::set<int> m_handles;
    std::wstring m_currentDirectory;  // the client path last set
};

// Makes the back end of a drive component.
std::unique_ptr<GenericFileIOInterface> createLinuxFileIOClient(FileIOClient* owner);

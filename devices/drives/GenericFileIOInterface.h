#pragma once

#include <cstdint>
#include <vector>

#include "FileAttribData.h"
#include "drives/FindFileData.h"

// One drive's volume data as the host's drive information carries it.
struct ClientDriveRecord {
    int32_t driveType = 0;
    wchar_t volumeLabel[64] = {};
    uint32_t volumeSerialNumber = 0;
    uint32_t maximumComponentLength = 0;
    uint32_t fileSystemFlags = 0;
    wchar_t fileSystemName[12] = {};
};

// The Windows file interface the drive component calls: a boolean result per
// operation, results in out-parameters, and a Windows error code for the
// following GetLastError. Paths are client paths ("C:\dir\file").
class GenericFileIOInterface {
public:
    virtual ~GenericFileIOInterface() = default;

    // The stored code, else the current system error mapped (5 when none);
    // clears the stored code.
    virtual uint32_t GetLastError() = 0;
    // record may be null; handle is 0 unless the open succeeded.
    virtual bool CreateFile(const wchar_t* path, int access, int shareMode, int disposition,
                            int32_t attributes, FileAttribData* record, int64_t& handle) = 0;
    virtual bool CloseHandle(int64_t handle) = 0;
    virtual bool GetFileInformationByHandle(int64_t handle, FileAttribData& record,
                                            uint32_t& volumeSerialNumber, uint32_t& linkCount,
                                            uint64_t& fileIndex) = 0;
    virtual bool SetEndOfFile(int64_t handle) = 0;
    virtual bool DeleteFile(const wchar_t* path) = 0;
    virtual bool GetFileSize(int64_t handle, int64_t& size) = 0;
    virtual bool SetFilePointer(int64_t handle, int64_t distance, int32_t method, int64_t& position) = 0;
    virtual bool FindFirstChangeNotification(const wchar_t* path, bool watchSubtree, int32_t filter,
                                             int64_t& handle) = 0;
    virtual bool FindNextChangeNotification(int64_t handle) = 0;
    virtual bool FindCloseChangeNotification(int64_t handle) = 0;
    virtual bool ChangeNotificationQuery(int64_t handle) = 0;
    virtual bool GetVolumeLabel(const wchar_t* path, wchar_t* buffer, uint32_t size) = 0;
    virtual int32_t GetDriveType(const wchar_t* path, int32_t& type) = 0;
    virtual bool GetLogicalDrives(uint32_t& mask) = 0;
    virtual bool GetVolumeSerialNumber(const wchar_t* path, uint32_t& value) = 0;
    virtual bool GetMaximumComponentLength(const wchar_t* path, uint32_t& value) = 0;
    virtual bool GetFileSystemFlags(const wchar_t* path, uint32_t& value) = 0;
    virtual bool GetFileSystemName(const wchar_t* path, wchar_t* buffer, uint32_t size) = 0;
    // first: the high 32 bits, second: the low 32 bits.
    virtual bool GetFileSizeByPath(const wchar_t* path, uint32_t& first, uint32_t& second) = 0;
    virtual bool GetDiskFreeSpace(const wchar_t* path, uint32_t& sectorsPerCluster, uint32_t& bytesPerSector,
                                  uint32_t& freeClusters, uint32_t& totalClusters) = 0;
    virtual bool GetDiskFreeSpaceEx(const wchar_t* path, uint64_t& freeToCaller, uint64_t& totalBytes,
                                    uint64_t& totalFree) = 0;
    virtual bool GetFileAttributesEx(const wchar_t* path, FileAttribData& record) = 0;
    virtual bool RemoveDirectory(const wchar_t* path) = 0;
    virtual bool SetFileAttributes(const wchar_t* path, uint32_t attributes) = 0;
    virtual bool CreateDirectory(const wchar_t* path) = 0;
    virtual bool CopyFile(const wchar_t* source, const wchar_t* target, bool failIfExists) = 0;
    virtual bool MoveFileEx(const wchar_t* source, const wchar_t* target, int32_t flags) = 0;
    virtual bool LockFile(int64_t handle, int64_t offset, int64_t length) = 0;
    virtual bool UnlockFile(int64_t handle, int64_t offset, int64_t length) = 0;
    virtual bool GetClientDriveInformation(uint32_t& mask, std::vector<ClientDriveRecord>& records) = 0;
    // Null times are left as they are.
    virtual bool SetFileTime(const wchar_t* path, int64_t reserved, const SYSTEMTIME* creation,
                             const SYSTEMTIME* lastAccess, const SYSTEMTIME* lastWrite) = 0;
    // offset -1: the current position.
    virtual bool ReadFileAt(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done, int64_t offset,
                            SYSTEMTIME& time) = 0;
    virtual bool WriteFileAt(int64_t handle, const uint8_t* data, int32_t count, int32_t& done,
                             int64_t offset, SYSTEMTIME& time) = 0;
    virtual bool ListDirectory(const wchar_t* path, std::vector<FindFileData>& list) = 0;
    virtual bool FindFirstFile(const wchar_t* path, bool flag, int64_t& findHandle,
                               std::vector<FindFileData>& list) = 0;
    virtual bool ReadFile(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) = 0;
    virtual bool WriteFile(int64_t handle, const uint8_t* data, int32_t count, int32_t& done) = 0;
    // 1 file, folder or link; 2 character device; 0 anything else.
    virtual uint32_t GetFileType(int64_t handle) = 0;
    virtual bool GetBinaryType(const wchar_t* name, uint32_t& type) = 0;
    virtual uint32_t GetFullPathName(const wchar_t* path, uint32_t size, wchar_t* buffer) = 0;
    // Transfers at the given position and goes back to where the handle was;
    // nothing without the flag.
    virtual bool ReadFileAtPosition(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done,
                                    int64_t position, bool atPosition) = 0;
    virtual bool WriteFileAtPosition(int64_t handle, const uint8_t* data, int32_t count, int32_t& done,
                                     int64_t position, bool atPosition) = 0;
    // Reads from the start and goes back to where the handle was.
    virtual bool ReadFileFromStart(int64_t handle, uint8_t* buffer, int32_t count, int32_t& done) = 0;
    // Cuts the file to nothing, writes the data and seeks to position.
    virtual bool RewriteFile(int64_t handle, const uint8_t* data, int32_t count, int64_t position) = 0;
    // The client path of the first folder of a ";"-separated list of client
    // folders that holds an entry matching name: its length, 0 when none.
    virtual uint32_t SearchPath(const wchar_t* folders, const wchar_t* name, uint32_t size,
                                wchar_t* buffer) = 0;
    virtual bool SetCurrentDirectory(const wchar_t* path) = 0;
    // The working directory in client form; 0 until one was set.
    virtual uint32_t GetCurrentDirectory(uint32_t size, wchar_t* buffer) = 0;
};

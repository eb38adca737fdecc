#pragma once

#include <cstdint>
#include <string>

// One drive letter: the local folder it stands for and its volume data.
struct ClientDrive {
    std::string folder;  // empty: the file system root
    std::wstring fileSystemName;
    std::wstring label;
    int32_t type = 0;  // 1 hard disk, 2 floppy, 3 network, 4 CD-ROM
    uint32_t serialNumber = 0;
    uint32_t maximumComponentLength = 0;
    uint32_t fileSystemFlags = 0;
    bool present = false;
};

// The host's view of the client's file system as drive letters, made once per
// process: the home folder, the root and the mounted volumes. Translates
// client paths ("C:\dir\file") to local paths and back, never letting a host
// path leave its drive's folder.
class ClientDriveTable {
public:
    static constexpr size_t kFieldBytes = 1023;
    static constexpr uint32_t kFirstSerialNumber = 0x34113F42u;  // raised before each use

    enum class Resolution { Ok, NoDrive, Escapes };

    // Made on first use with the drives of setDefaultDrives.
    static ClientDriveTable& instance();
    // Forgets the table and the serial counter, so the next use sees the
    // environment anew; tests only.
    static void reset();
    // Replaces the table by one without drives, for tests that add their own.
    static ClientDriveTable& resetEmpty();
    // Where the desktop mounts removable volumes for the user (/media/$USER,
    // else /run/media/$USER); an override (tests) replaces it, empty restores it.
    static std::string volumesFolder();
    static void setVolumesFolderOverride(const std::string& folder);

    void setDefaultDrives();
    bool addDrive(int index, const std::string& folder, const std::wstring& label,
                  const std::wstring& fileSystemName, int32_t type, uint32_t flags);

    // 0..25 for a letter of a present drive, else -1.
    int driveIndex(wchar_t letter) const;
    const ClientDrive* drive(const wchar_t* clientPath) const;

    // The local path of a client path inside its drive's folder: the letter and
    // colon alone name the folder, "C:foo" reads as "C:\foo", separators may be
    // either slash, no component may be "..", and no symbolic link on the way
    // may lead out of the folder (except on the root drive).
    Resolution resolve(const wchar_t* clientPath, std::string& local) const;
    bool toLocalPath(const wchar_t* clientPath, std::string& local) const {
        return resolve(clientPath, local) == Resolution::Ok;
    }
    // The client form of a local path inside the drive that clientPath's letter
    // names: its length when it fits the buffer with its terminator (then
    // written), else length + 1; 0 for an absent drive or a path outside.
    uint32_t toClientPath(const wchar_t* clientPath, const char* local, wchar_t* buffer, uint32_t size) const;
    // The local paths of the entries of a ";"-separated list that translate,
    // each followed by ";"; false for a missing or empty list.
    bool toLocalPathList(const wchar_t* clientPaths, std::string& localPaths) const;
    // toClientPath with the k-th entry (from 0) of the list giving the letter;
    // 0 when the list has no such entry.
    uint32_t selectDriveFromList(int k, const wchar_t* clientPaths, const char* local, wchar_t* buffer,
                                 uint32_t size) const;
    // The drive's folder, "/" for the root drive; false for an absent drive.
    bool getRootPath(const wchar_t* clientPath, std::string& root) const;

    uint32_t getDriveMask() const { return m_mask; }
    bool getVolumeLabel(const wchar_t* clientPath, wchar_t* buffer, uint32_t size) const;
    bool getFileSystemName(const wchar_t* clientPath, wchar_t* buffer, uint32_t size) const;
    int32_t getDriveType(const wchar_t* clientPath) const;
    uint32_t getVolumeSerialNumber(const wchar_t* clientPath) const;
    uint32_t getMaximumComponentLength(const wchar_t* clientPath) const;
    uint32_t getFileSystemFlags(const wchar_t* clientPath) const;

private:
    ClientDriveTable() = default;

    ClientDrive m_drives[26];
    uint32_t m_mask = 0;
};

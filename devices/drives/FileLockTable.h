#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The process's byte-range locks on the files the client drives have open,
// consulted before every read and write. Offsets and lengths are unsigned
// 64-bit; a range's end saturates at the largest offset, so the whole-file
// lock of length 0xFFFFFFFFFFFFFFFF covers every byte from its offset on.
class FileLockTable {
public:
    static FileLockTable& instance();
    // Empties the table; tests only.
    static void reset();

    bool addHandle(int descriptor, const std::string& path);
    bool lock(int descriptor, uint64_t offset, uint64_t length);
    bool unlock(int descriptor, uint64_t offset, uint64_t length);
    bool canRead(int descriptor, uint64_t position, uint64_t count) const;
    bool canWrite(int descriptor, uint64_t position, uint64_t count) const;
    bool removeHandle(int descriptor);

    // Whether a range from position over count bytes meets a lock at offset
    // over length. Ranges that only touch do not; an empty one meets only a
    // range that starts where it starts.
    static bool conflicts(uint64_t position, uint64_t count, uint64_t offset, uint64_t length);

private:
    struct Lock {
        int descriptor;
        uint64_t offset;
        uint64_t length;
    };
    struct FileEntry {
        std::string path;
        std::vector<int> descriptors;
        std::vector<Lock> locks;
    };

    FileEntry* entryOf(int descriptor);
    const FileEntry* entryOf(int descriptor) const;
    bool othersAllow(int descriptor, uint64_t position, uint64_t count) const;

    std::vector<FileEntry> m_files;
};

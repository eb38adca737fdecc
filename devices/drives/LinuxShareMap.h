#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The process's record of which files the client drives have open, with
// which access and which sharing, so that an open that Windows would refuse
// as a sharing violation is refused here too. Paths are compared byte for
// byte. Bookkeeping only: no system locks are placed.
class LinuxShareMap {
public:
    enum : int { kRead = 1, kWrite = 2 };                              // access bits
    enum : int { kShareRead = 1, kShareWrite = 2, kShareDelete = 4 };  // share bits

    static LinuxShareMap& instance();
    // Empties the map; tests only.
    static void reset();

    bool isOpen(const std::string& path) const;
    // Whether an open with this access and share mode may join the path's
    // opens; with a descriptor whose record exists the open is also counted.
    bool checkShare(int access, int shareMode, const int* descriptor, const std::string& path, bool record);
    // False when the descriptor is registered already.
    bool addHandle(int descriptor, const std::string& path, int shareMode, int access);
    // False when the descriptor is not registered.
    bool removeHandle(int descriptor);

    struct PathEntry {
        std::string path;
        int32_t opens = 0;
        int32_t readers = 0;
        int32_t writers = 0;
        int32_t shareReaders = 0;
        int32_t shareWriters = 0;
        int32_t m_nRefNum = 0;
    };
    // The path's entry, null when it has none (for tests).
    const PathEntry* find(const std::string& path) const;

private:
    struct HandleRecord {
        std::string path;
        int32_t descriptor = -1;
        bool read = false;
        bool write = false;
        bool shareRead = false;
        bool shareWrite = false;
        bool shareDelete = false;
    };

    PathEntry* findEntry(const std::string& path);
    HandleRecord* findRecord(int descriptor);
    static bool test(const PathEntry& entry, HandleRecord& record, int access, int shareMode);

    std::vector<PathEntry> m_paths;
    std::vector<HandleRecord> m_handles;
};

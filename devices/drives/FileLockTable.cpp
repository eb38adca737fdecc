/*
 * Keeps byte-range locks in process memory, grouped by path, so that two descriptors on one file
 * see each other's locks. A descriptor has to be entered with addHandle before anything else works
 * for it: lock, unlock and the read and write checks answer false for one they do not find.
 * removeHandle drops a descriptor's locks with it, and the file's entry goes with its last
 * descriptor.
 */
#include "drives/FileLockTable.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Held by pointer so that reset can destroy the table and the next instance() call can build an
// empty one; a reference taken before a reset must not be used after it.
std::unique_ptr<FileLockTable>& holder() {
    static std::unique_ptr<FileLockTable> table;
    return table;
}

uint64_t endOf(uint64_t start, uint64_t length) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Compared by subtraction because start + length could wrap: start 10 with length 2^64-1 gives
    // the largest value, not 9.
    return length > max - start ? max : start + length;
}

}  // namespace

FileLockTable& FileLockTable::instance() {
    if (!holder()) holder().reset(new FileLockTable());
    return *holder();
}

void FileLockTable::reset() { holder().reset(); }

bool FileLockTable::conflicts(uint64_t position, uint64_t count, uint64_t offset, uint64_t length) {
    if (offset == position) return true;
    // Ends are exclusive: a range from 0 over 10 bytes does not meet a lock at 10, since 10 < 10
    // is false.
    if (offset > position) return offset < endOf(position, count);
    return position < endOf(offset, length);
}

FileLockTable::FileEntry* FileLockTable::entryOf(int descriptor) {
    return const_cast<FileEntry*>(static_cast<const FileLockTable*>(this)->entryOf(descriptor));
}

const FileLockTable::FileEntry* FileLockTable::entryOf(int descriptor) const {
    for (const FileEntry& file : m_files) {
        if (std::find(file.descriptors.begin(), file.descriptors.end(), descriptor) != file.descriptors.end())
            return &file;
    }
    return nullptr;
}

bool FileLockTable::addHandle(int descriptor, const std::string& path) {
    FileEntry* file = nullptr;
    for (FileEntry& f : m_files)
        if (f.path == path) file = &f;
    if (file == nullptr) {
        m_files.push_back(FileEntry{path, {}, {}});
        // Taken after the push, which may have moved the entries.
        file = &m_files.back();
    }
    if (std::find(file->descriptors.begin(), file->descriptors.end(), descriptor) != file->descriptors.end())
        return false;
    file->descriptors.push_back(descriptor);
    return true;
}

bool FileLockTable::lock(int descriptor, uint64_t offset, uint64_t length) {
    FileEntry* file = entryOf(descriptor);
    if (file == nullptr) return false;
    // The descriptor's own locks count here too, so it cannot lock an overlapping range twice.
    for (const Lock& held : file->locks)
        if (conflicts(offset, length, held.offset, held.length)) return false;
    file->locks.push_back(Lock{descriptor, offset, length});
    return true;
}

bool FileLockTable::unlock(int descriptor, uint64_t offset, uint64_t length) {
    FileEntry* file = entryOf(descriptor);
    if (file == nullptr) return false;
    for (auto it = file->locks.begin(); it != file->locks.end(); ++it) {
        // Only the exact range is released: a lock from 0 over 100 bytes stays when 0 over 50 is
        // asked for.
        if (it->descriptor == descriptor && it->offset == offset && it->length == length) {
            file->locks.erase(it);
            return true;
        }
    }
    return false;
}

bool FileLockTable::othersAllow(int descriptor, uint64_t position, uint64_t count) const {
    const FileEntry* file = entryOf(descriptor);
    if (file == nullptr) return false;
    for (const Lock& held : file->locks) {
        // The descriptor's own locks do not stand in its way; a lock of another one stops reading
        // as well as writing.
        if (held.descriptor != descriptor && conflicts(position, count, held.offset, held.length))
            return false;
    }
    return true;
}

bool FileLockTable::canRead(int descriptor, uint64_t position, uint64_t count) const {
    return othersAllow(descriptor, position, count);
}

bool FileLockTable::canWrite(int descriptor, uint64_t position, uint64_t count) const {
    return othersAllow(descriptor, position, count);
}

bool FileLockTable::removeHandle(int descriptor) {
    bool held = false;
    for (FileEntry& file : m_files) {
        auto at = std::find(file.descriptors.begin(), file.descriptors.end(), descriptor);
        if (at == file.descriptors.end()) continue;
        held = true;
        file.descriptors.erase(at);
        file.locks.erase(std::remove_if(file.locks.begin(), file.locks.end(),
                                        [descriptor](const Lock& l) { return l.descriptor == descriptor; }),
                         file.locks.end());
    }
    m_files.erase(std::remove_if(m_files.begin(), m_files.end(),
                                 [](const FileEntry& f) { return f.descriptors.empty(); }),
                  m_files.end());
    return held;
}

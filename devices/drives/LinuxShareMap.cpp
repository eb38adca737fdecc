/*
 * Decides whether a new open of a path is compatible with the opens already counted on it, in the
 * manner of Windows share modes. A record per descriptor keeps its access and share flags, and an
 * entry per path keeps totals; addHandle raises the totals through checkShare, and removeHandle
 * lowers them again from the flags in the record. Paths are compared as exact strings, so one file
 * must be spelled the same way in every call.
 */
#include "drives/LinuxShareMap.h"

#include <algorithm>
#include <memory>

namespace {

std::unique_ptr<LinuxShareMap>& holder() {
    static std::unique_ptr<LinuxShareMap> map;
    return map;
}

}  // namespace

LinuxShareMap& LinuxShareMap::instance() {
    if (!holder()) holder().reset(new LinuxShareMap());
    return *holder();
}

// Drops all records and totals; the next instance() starts empty, and references obtained earlier
// dangle.
void LinuxShareMap::reset() { holder().reset(); }

bool LinuxShareMap::isOpen(const std::string& path) const { return find(path) != nullptr; }

const LinuxShareMap::PathEntry* LinuxShareMap::find(const std::string& path) const {
    for (const PathEntry& entry : m_paths)
        if (entry.path == path) return &entry;
    return nullptr;
}

LinuxShareMap::PathEntry* LinuxShareMap::findEntry(const std::string& path) {
    return const_cast<PathEntry*>(find(path));
}

LinuxShareMap::HandleRecord* LinuxShareMap::findRecord(int descriptor) {
    for (HandleRecord& record : m_handles)
        if (record.descriptor == descriptor) return &record;
    return nullptr;
}

// Overwrites the flags in record even when it refuses. Totals replace a walk over the handles:
// opens equal to shareReaders means that every counted open shares reading.
bool LinuxShareMap::test(const PathEntry& entry, HandleRecord& record, int access, int shareMode) {
    record.read = (access & kRead) != 0;
    record.write = (access & kWrite) != 0;
    record.shareRead = (shareMode & kShareRead) != 0;
    record.shareWrite = (shareMode & kShareWrite) != 0;
    record.shareDelete = (shareMode & kShareDelete) != 0;
    // Every open so far must share what the new one asks for...
    if (record.read) {
        if (entry.opens > entry.shareReaders) return false;
        if (record.write && entry.opens > entry.shareWriters) return false;
    } else if (record.write) {
        // After one read-only open that shares only reading, opens is 1 and shareWriters 0, so a
        // write request is refused here.
        if (entry.opens > entry.shareWriters) return false;
    }
    // ...and the new one must share what the others do.
    if (entry.readers > 0 && !record.shareRead) return false;
    if (entry.writers > 0 && !record.shareWrite) return false;
    return true;
}

bool LinuxShareMap::checkShare(int access, int shareMode, const int* descriptor, const std::string& path,
                               bool record) {
    HandleRecord temporary;
    HandleRecord* handle = descriptor == nullptr ? &temporary : findRecord(*descriptor);
    PathEntry* entry = findEntry(path);
    if (handle == nullptr || entry == nullptr) return true;
    // An open asking for neither read nor write is granted whatever the sharing, and never enters
    // the totals.
    const bool asks = (access & (kRead | kWrite)) != 0;
    if (!test(*entry, *handle, access, shareMode)) {
        // An uncounted record must not lower the counts when it goes.
        if (asks && descriptor != nullptr) handle->read = handle->write = false;
        return !asks;
    }
    if (!asks) return true;
    // Without a descriptor the call is a mere probe: the flags went into the temporary record and
    // the totals stay as they were.
    if (record && descriptor != nullptr) {
        entry->opens += 1;
        entry->readers += handle->read ? 1 : 0;
        entry->writers += handle->write ? 1 : 0;
        entry->shareReaders += handle->shareRead ? 1 : 0;
        entry->shareWriters += handle->shareWrite ? 1 : 0;
    }
    return true;
}

bool LinuxShareMap::addHandle(int descriptor, const std::string& path, int shareMode, int access) {
    if (findRecord(descriptor) != nullptr) return false;
    HandleRecord record;
    record.path = path;
    record.descriptor = descriptor;
    m_handles.push_back(record);
    PathEntry* entry = findEntry(path);
    if (entry == nullptr) {
        PathEntry made;
        made.path = path;
        m_paths.push_back(made);
        entry = &m_paths.back();
    }
    // Counts handles that checkShare leaves out of opens too, so the entry lasts until the last
    // handle on the path goes.
    entry->m_nRefNum += 1;
    checkShare(access, shareMode, &descriptor, path, true);
    return true;
}

bool LinuxShareMap::removeHandle(int descriptor) {
    HandleRecord* record = findRecord(descriptor);
    if (record == nullptr) return false;
    PathEntry* entry = findEntry(record->path);
    if (entry != nullptr) {
        if (record->read) {
            entry->opens -= 1;
            entry->readers -= 1;
            if (record->write) entry->writers -= 1;
        } else if (record->write) {
            entry->opens -= 1;
            entry->writers -= 1;
        }
        // Share totals were raised only for counted opens, so they are lowered under the same
        // condition.
        if (record->read || record->write) {
            if (record->shareRead) entry->shareReaders -= 1;
            if (record->shareWrite) entry->shareWriters -= 1;
        }
        entry->m_nRefNum -= 1;
    }
    // Copied because the erase below invalidates record, while the path is still needed to remove
    // the entry.
    const std::string path = record->path;
    m_handles.erase(m_handles.begin() + (record - m_handles.data()));
    if (entry != nullptr && entry->m_nRefNum <= 0) {
        m_paths.erase(std::remove_if(m_paths.begin(), m_paths.end(),
                                     [&](const PathEntry& e) { return e.path == path; }),
                      m_paths.end());
    }
    return true;
}

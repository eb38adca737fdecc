/*
 * Keeps a table of class versions and moves it between maps, channels and logs. The table holds
 * raw pointers, so this code allocates a version for each stored entry and deletes it on
 * replacement, removal or clearing. Copying and merging first take a snapshot of the other map and
 * then work on their own table. Whole-map operations compare the entries they handle with a count
 * taken at the start and throw on a mismatch, while set, get, remove and clear report failure as
 * false.
 */
#include "CS_ClassVersionMap.h"

#include <new>

#include "CS_Channel.h"
#include "CS_Failure.h"
#include "Logger.h"
#include "Synchronized.h"

namespace {

[[noreturn]] void fail(int id) { csfail::raise(id, csfail::processMonitor()); }

}  // namespace

CS_ClassVersionMap::CS_ClassVersionMap() {
    m_table.reset(new (std::nothrow) Table(20));
    if (!m_table) fail(CS_ERR_CREATE_FAILED);
}

// Delegating builds the empty table first, so copyFrom has somewhere to store and the handler has
// something to clear.
CS_ClassVersionMap::CS_ClassVersionMap(const CS_ClassVersionMap& other) : CS_ClassVersionMap() {
    try {
        copyFrom(other);
    } catch (...) {
        clear();
        throw;
    }
}

CS_ClassVersionMap& CS_ClassVersionMap::operator=(const CS_ClassVersionMap& other) {
    if (&other != this) copyFrom(other);
    return *this;
}

// Freeing the table would not free the versions it points to, so they are deleted first; clear
// catches its own exceptions, so none leaves the destructor.
CS_ClassVersionMap::~CS_ClassVersionMap() {
    if (m_table) clear();
}

// Turns a missing table into an exception for the callers that have no false to return.
CS_ClassVersionMap::Table& CS_ClassVersionMap::table() const {
    if (!m_table) fail(CS_ERR_INVALID_STATE);
    return *m_table;
}

CS_ClassVersionMap::Entries CS_ClassVersionMap::snapshot(const CS_ClassVersionMap& map) {
    Table& from = map.table();
    Entries entries;
    // The walk is opened before the size is read, so that the count and the entries describe the
    // same state of the table.
    Table::Iteration walk(from, true);
    size_t expected = from.size();
    entries.reserve(expected);
    for (; walk.hasMore(); walk.next()) {
        if (entries.size() >= expected) fail(CS_ERR_VERSION_MAP_COUNT);
        if (walk.value() == nullptr) fail(CS_ERR_VERSION_MAP_NULL_VERSION);
        // Copies the version itself, so the snapshot stays valid after the source map changes or
        // deletes its entry.
        entries.emplace_back(walk.key(), *walk.value());
    }
    return entries;
}

void CS_ClassVersionMap::copyFrom(const CS_ClassVersionMap& other) {
    // Take the other's entries first, so that no two map locks are ever held together.
    Entries entries = snapshot(other);
    if (size() != 0 && !clear()) fail(CS_ERR_VERSION_MAP_CLEAR);
    size_t stored = 0;
    for (const auto& entry : entries) {
        if (!set(entry.first.getWideChars(), entry.second)) fail(CS_ERR_VERSION_MAP_COPY);
        ++stored;
    }
    if (stored != entries.size()) fail(CS_ERR_VERSION_MAP_COPY_COUNT);
}

bool CS_ClassVersionMap::set(const wchar_t* identifier, const CS_Version& version) {
    if (identifier == nullptr || !m_table) return false;
    // Allocated before the lock is taken; it belongs to this method until the insert succeeds, and
    // each failing path deletes it.
    CS_Version* copy = new (std::nothrow) CS_Version(version);
    if (copy == nullptr) return false;
    try {
        UTL_String key(identifier);
        Synchronized guard(m_table->getLock());
        CS_Version* old = nullptr;
        // The old pointer must be fetched before the insert overwrites it, or its version could no
        // longer be freed. It is deleted only after the insert succeeds, so a refused insert does
        // not destroy the old version.
        m_table->find(key, old);
        if (!m_table->insert(key, copy)) {
            delete copy;
            return false;
        }
        if (old != copy) delete old;
        return true;
    } catch (...) {
        delete copy;
        return false;
    }
}

bool CS_ClassVersionMap::get(const wchar_t* identifier, CS_Version& version) const {
    if (identifier == nullptr || !m_table) return false;
    UTL_String key(identifier);
    // The lock covers the copy as well as the lookup, because a concurrent set could delete the
    // found version in between.
    Synchronized guard(m_table->getLock());
    CS_Version* found = nullptr;
    if (!m_table->find(key, found) || found == nullptr) return false;
    version = *found;
    return true;
}

bool CS_ClassVersionMap::remove(const wchar_t* identifier, CS_Version& version) {
    if (identifier == nullptr || !m_table) return false;
    UTL_String key(identifier);
    CS_Version* found = nullptr;
    if (!m_table->remove(key, found)) return false;
    // The table has given up the pointer, so it is copied out and deleted here. An entry with a
    // null version still counts as removed, but leaves the caller's version unchanged.
    if (found != nullptr) version = *found;
    delete found;
    return true;
}

size_t CS_ClassVersionMap::size() const { return table().size(); }

bool CS_ClassVersionMap::clear() {
    if (!m_table) return false;
    try {
        Synchronized guard(m_table->getLock());
        // Between this loop and the table's own clear the entries point to deleted versions, so
        // both steps stay under one guard.
        for (Table::Iteration walk(*m_table, false); walk.hasMore(); walk.next()) delete walk.value();
        m_table->clear();
        return m_table->size() == 0;
    } catch (...) {
        return false;
    }
}

// Lowers our revisions to what both sides share. The other map's snapshot is complete before our
// lock is taken, and our lock is then held across the whole loop, so other lock holders don't see
// a half-merged map.
void CS_ClassVersionMap::merge(const CS_ClassVersionMap& other) {
    if (&other == this) return;
    Entries theirs = snapshot(other);
    Table& mine = table();
    Synchronized guard(mine.getLock());
    for (const auto& entry : theirs) {
        CS_Version* own = nullptr;
        if (mine.find(entry.first, own)) {
            if (own == nullptr) fail(CS_ERR_VERSION_MAP_NULL_VERSION);
            if (entry.second.getRevision() < own->getRevision()) {
                *own =
                    CS_Version(own->getMajor(), own->getMinor(), entry.second.getRevision(), own->getBuild());
            }
        } else if (!set(entry.first.getWideChars(), entry.second)) {
            fail(CS_ERR_VERSION_MAP_COUNT);
        }
    }
}

void CS_ClassVersionMap::write(CS_Channel* channel) const {
    if (channel == nullptr) fail(CS_ERR_NULL_ARGUMENT);
    Table& from = table();
    Table::Iteration walk(from, true);
    size_t count = from.size();
    // The count goes out before any entry, so the reader knows how many to expect; an empty map is
    // just a count of 0. A later mismatch can't take it back and therefore throws.
    channel->writeInt(static_cast<int32_t>(count));
    size_t visited = 0;
    for (; walk.hasMore(); walk.next()) {
        if (visited >= count) fail(CS_ERR_VERSION_MAP_COUNT);
        if (walk.value() == nullptr) fail(CS_ERR_VERSION_MAP_NULL_VERSION);
        channel->writeUTF(walk.key().getWideChars());
        walk.value()->write(channel);
        ++visited;
    }
    if (visited != count) fail(CS_ERR_VERSION_MAP_WRITE_COUNT);
}

// The old content goes first, and every failure after that leaves the map empty rather than partly
// filled.
void CS_ClassVersionMap::read(CS_Channel* channel) {
    if (channel == nullptr) fail(CS_ERR_NULL_ARGUMENT);
    if (size() != 0 && !clear()) fail(CS_ERR_VERSION_MAP_READ_CLEAR);
    int32_t count = channel->readInt();
    if (count < 0) {
        clear();
        fail(CS_ERR_VERSION_MAP_READ);
    }
    // Entry by entry: the count sizes nothing, and a count that outruns the data
    // ends with the channel's own failure.
    int32_t stored = 0;
    for (int32_t i = 0; i < count; ++i) {
        wchar_t* identifier = nullptr;
        try {
            identifier = channel->readUTF();
            CS_Version version;
            version.read(channel);
            // A refused entry doesn't stop the loop, so the remaining entries are still consumed
            // from the channel; the shortfall is caught at the end. With a count of 3 and one
            // refusal, stored is 2 and the read fails. A repeated identifier replaces the earlier
            // entry and still counts as stored, so it passes.
            if (set(identifier, version)) ++stored;
        } catch (...) {
            CS_Channel::freeString(identifier);
            clear();
            throw;
        }
        // set has made its own key from the string, so the channel's buffer can be released on
        // each pass.
        CS_Channel::freeString(identifier);
    }
    if (stored < count) {
        clear();
        fail(CS_ERR_VERSION_MAP_READ);
    }
}

// Walks and checks the table as write does; lines logged before a mismatch is noticed remain in
// the log.
void CS_ClassVersionMap::dump(veltrane::Logger* logger) const {
    if (logger == nullptr) fail(CS_ERR_NULL_ARGUMENT);
    Table& from = table();
    Table::Iteration walk(from, true);
    size_t count = from.size();
    logger->logDebug(L"ClassVersionMap:");
    size_t visited = 0;
    for (; walk.hasMore(); walk.next()) {
        if (visited >= count) fail(CS_ERR_VERSION_MAP_COUNT);
        const CS_Version* v = walk.value();
        if (v == nullptr) fail(CS_ERR_VERSION_MAP_NULL_VERSION);
        logger->logDebug(L"    className: %s, version: %d.%d.%d.%d", walk.key().getWideChars(), v->getMajor(),
                         v->getMinor(), v->getRevision(), v->getBuild());
        ++visited;
    }
    if (visited != count) fail(CS_ERR_VERSION_MAP_WRITE_COUNT);
}

#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "CS_Version.h"
#include "TObjectMap.h"
#include "UTL_String.h"

class CS_Channel;

namespace veltrane {
class Logger;
}

// Class identifiers to versions, in the identifiers' order, with its own lock;
// it owns one CS_Version per entry. The two sides of a connection exchange
// their classes' versions in this form: a compact count, then for each entry
// the identifier (16-bit byte count and modified UTF-8) and the 8-byte version.
class CS_ClassVersionMap {
public:
    // 3016 when the table cannot be made.
    CS_ClassVersionMap();
    CS_ClassVersionMap(const CS_ClassVersionMap& other);
    CS_ClassVersionMap& operator=(const CS_ClassVersionMap& other);
    virtual ~CS_ClassVersionMap();

    // Stores a copy under the identifier, replacing an existing entry; false for
    // a null identifier or when the table refuses.
    bool set(const wchar_t* identifier, const CS_Version& version);
    // False when the identifier is absent.
    bool get(const wchar_t* identifier, CS_Version& version) const;
    bool remove(const wchar_t* identifier, CS_Version& version);
    size_t size() const;
    bool clear();

    // Combines the versions of two peers: for a class both hold, the smaller
    // revision wins (major, minor and build stay ours); classes only the other
    // holds are copied.
    void merge(const CS_ClassVersionMap& other);
    void write(CS_Channel* channel) const;
    // Replaces the content with a map read from the channel; 11053 for a
    // negative count or an entry that could not be stored.
    void read(CS_Channel* channel);
    // One debug line per entry.
    void dump(veltrane::Logger* logger) const;

private:
    typedef TObjectMap<UTL_String, CS_Version*> Table;
    typedef std::vector<std::pair<UTL_String, CS_Version>> Entries;

    Table& table() const;
    // The map's entries in its order, taken under its lock.
    static Entries snapshot(const CS_ClassVersionMap& map);
    void copyFrom(const CS_ClassVersionMap& other);

    std::unique_ptr<Table> m_table;
};

/*
 * Finds texts by a linear search through a fixed list of tables; for a key present in two of them
 * the earlier table wins.
 */
#include "LocalizedStrings.h"

#include <cstring>

#include "ResourceTables.h"

namespace {

// Every area's table; an area that adds texts adds its line here.
const ResourceTable* const kTables[] = {
    &kShellTexts,
    &kConnectionTexts,
    &kSecurityTexts,
    &kSessionTexts,
};

}  // namespace

size_t getResourceTableCount() { return sizeof(kTables) / sizeof(kTables[0]); }

// The index is not checked; it must be below getResourceTableCount().
const ResourceTable& getResourceTable(size_t index) { return *kTables[index]; }

const char* findResourceText(const char* key) {
    if (key == nullptr) return nullptr;
    for (const ResourceTable* table : kTables) {
        for (size_t i = 0; i < table->count; ++i) {
            if (std::strcmp(table->entries[i].key, key) == 0) return table->entries[i].text;
        }
    }
    return nullptr;
}

bool getLocalizedString(const char* key, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return false;
    if (key == nullptr) {
        std::memset(buffer, 0, size);
        return false;
    }
    const char* text = findResourceText(key);
    if (text == nullptr) text = key;
    size_t len = std::strlen(text);
    // The terminator needs a byte too, so a 5-byte text requires size 6. A text that does not fit
    // is dropped whole, never cut inside a UTF-8 character.
    if (len >= size) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text, len + 1);
    return true;
}

#pragma once

#include <cstddef>

// One resource key with its built-in English text.
// arguments lists the conversions a text used as a format takes, in order
// ("s" a UTF-8 text, "d" an int, "u" an unsigned, "ls" a wide text); empty for
// a plain text.
struct ResourceText {
    const char* key;
    const char* text;
    const char* arguments;
};

// The texts of one area of the client, defined in a source file of its own
// under resources/ and listed once in LocalizedStrings.cpp.
struct ResourceTable {
    const ResourceText* entries;
    size_t count;
};

// The text of key as zero-terminated UTF-8 in buffer (size bytes with the
// terminator): a key without a text gives the key itself, a text that does not
// fit gives an empty text, an absent key a zeroed buffer. Answers whether a
// text was copied.
bool getLocalizedString(const char* key, char* buffer, size_t size);

// The table's own text for key, or null.
const char* findResourceText(const char* key);

// Walks every table (tests check formats and duplicates).
size_t getResourceTableCount();
const ResourceTable& getResourceTable(size_t index);

#pragma once

#include <cstddef>
#include <cstdint>

#include "UTL_Exception.h"

// Text held as narrow (UTF-8) or wide (32-bit wchar_t) characters; the other
// form is made on first use and cached. Not thread-safe: even the views write
// the cache. Failures throw UTL_Exception (codes in UTL_Exception.h).
class UTL_String {
public:
    enum Kind : int { kNarrow = 1, kWide = 4 };

    UTL_String();
    UTL_String(const char* text);     // null gives the empty string
    UTL_String(const wchar_t* text);  // null gives an empty wide string
    UTL_String(const UTL_String& other);
    UTL_String(UTL_String&& other) noexcept;
    explicit UTL_String(int value);  // decimal text, narrow

    // Formatted text in a buffer of bufferSize characters (longer output is cut).
    UTL_String(size_t bufferSize, const char* format, ...) __attribute__((format(printf, 3, 4)));
    UTL_String(size_t bufferSize, const wchar_t* format, ...);

    // String resource: calls "ZELoadStringW"(id, buffer, maxChars) of the library.
    UTL_String(void* library, unsigned int stringId, int maxChars);

    virtual ~UTL_String();

    UTL_String& operator=(const UTL_String& other);
    UTL_String& operator=(UTL_String&& other) noexcept;
    void clear();

    // Views. Never null: an empty string answers an empty text.
    const char* getChars() const;
    const wchar_t* getWideChars() const;

    uint64_t length() const { return m_length; }
    bool isEmpty() const { return m_length == 0; }
    int getKind() const { return m_kind; }

    UTL_String operator+(const UTL_String& other) const;
    UTL_String& operator+=(const UTL_String& other);
    friend UTL_String operator+(const char* left, const UTL_String& right);
    friend UTL_String operator+(const wchar_t* left, const UTL_String& right);

    bool equals(const UTL_String& other) const;
    bool operator==(const UTL_String& other) const { return equals(other); }
    bool operator!=(const UTL_String& other) const { return !equals(other); }
    bool operator<(const UTL_String& other) const;

    // Positions and counts are in characters of the primary form.
    UTL_String substring(uint64_t pos, uint64_t n) const;
    bool startsWith(const UTL_String& prefix) const;
    bool endsWith(const UTL_String& suffix) const;
    bool regionEquals(const UTL_String& other, uint64_t n = 0, uint64_t offset = 0) const;
    bool regionEquals(const char* other, uint64_t n = 0, uint64_t offset = 0) const;

    // -1 when absent.
    int64_t indexOf(const UTL_String& sub, uint64_t from = 0) const;
    int64_t indexOf(char c, uint64_t from = 0) const;
    int64_t indexOf(wchar_t c, uint64_t from = 0) const;
    // Last occurrence at or after the lower bound; -1 when absent.
    int64_t lastIndexOf(const UTL_String& sub, uint64_t lowerBound = 0) const;
    int64_t lastIndexOf(char c, uint64_t lowerBound = 0) const;
    int64_t lastIndexOf(wchar_t c, uint64_t lowerBound = 0) const;

    // Byte-wise on the narrow text; a wide string yields the empty string.
    UTL_String toLowerCase() const;
    UTL_String toUpperCase() const;
    int toInt() const;

    // '?' is any one character, '*' any run (also empty); over the narrow text.
    bool matchesWildcard(const UTL_String& pattern) const;

    // The text between surrounding double quotes, else a copy.
    UTL_String unquote() const;
    // Text before the first occurrence of the first delimiter (in the set's
    // order) that occurs; the whole string when none; empty for an empty set.
    UTL_String beforeDelimiter(const UTL_String& delimiters) const;
    // Without leading and trailing tabs, line feeds and blanks.
    UTL_String trim() const;
    // Every character found in the set gets a backslash before it.
    UTL_String escape(const UTL_String& characters) const;

    // Local host name up to its first '.'; throws UTL_Exception(1).
    static UTL_String getHostName();
    static void getHostName(UTL_String& out);

protected:
    void setNarrow(const char* text, size_t n);
    void setWide(const wchar_t* text, size_t n);

private:
    void freeBuffers();
    void append(const UTL_String& other);

    mutable wchar_t* m_wide = nullptr;
    mutable char* m_narrow = nullptr;
    uint64_t m_length = 0;
    int m_kind = kNarrow;
};

UTL_String operator+(const char* left, const UTL_String& right);
UTL_String operator+(const wchar_t* left, const UTL_String& right);

// Wraps value cyclically into [low, high] (bounds in either order).
int64_t wrapIntoRange(int64_t value, int64_t low, int64_t high);
int32_t wrapIntoRange(int32_t value, int32_t low, int32_t high);

// Trims a zero-terminated text in place (white space of the current locale).
enum : int { kTrimLeading = 1, kTrimTrailing = 2 };
// True when text remains; false for null, empty, no flag bit or all blank.
bool trimText(char* text, int flags);

/*
 * Implements a string that holds its text in one primary form, narrow or wide, and makes the other
 * form on first request. m_kind names the primary form and m_length counts its units; the second
 * buffer is only a cache, filled by getChars() or getWideChars() even on a const string.
 * Operations on two strings mostly work in the receiver's form and ask the other operand for a
 * view in that form. Changes build the new buffer first and then drop both old ones, so that a
 * stale cache cannot survive. Empty strings normally carry no buffer and are recognised by their
 * length.
 */
#include "UTL_String.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <vector>

#include "MACOSXUtil.h"

namespace {

// Shared terminated empties, so that a view of an empty string is a valid pointer without an
// allocation.
const char kEmptyNarrow[1] = {0};
const wchar_t kEmptyWide[1] = {0};

// The result has room for n characters and a terminator and belongs to the caller, who frees it
// with delete[].
char* copyNarrow(const char* s, size_t n) {
    char* p = new char[n + 1];
    std::memcpy(p, s, n);
    p[n] = 0;
    return p;
}

wchar_t* copyWide(const wchar_t* s, size_t n) {
    wchar_t* p = new wchar_t[n + 1];
    std::wmemcpy(p, s, n);
    p[n] = 0;
    return p;
}

// Answers the leftmost start at or after from, or -1. With n = 5 and k = 2 the starts tried end at
// 3. An empty sub matches at from itself, even when from equals n.
template <typename C>
int64_t findSub(const C* s, size_t n, const C* sub, size_t k, uint64_t from) {
    if (k > n || from > n) return -1;
    for (size_t i = static_cast<size_t>(from); i + k <= n; ++i) {
        if (std::char_traits<C>::compare(s + i, sub, k) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

// Answers the rightmost start that is not below lower, or -1. With n = 5, k = 2 and lower = 1 it
// tries 3, 2, 1. Testing k > n first keeps n - k from wrapping.
template <typename C>
int64_t findLastSub(const C* s, size_t n, const C* sub, size_t k, uint64_t lower) {
    if (k > n || lower > n - k) return -1;
    for (size_t i = n - k + 1; i-- > static_cast<size_t>(lower);) {
        if (std::char_traits<C>::compare(s + i, sub, k) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

template <typename C>
bool contains(const C* set, size_t n, C c) {
    for (size_t i = 0; i < n; ++i)
        if (set[i] == c) return true;
    return false;
}

// --- wildcard matching ------------------------------------------------

// One star-free segment of a pattern; '?' matches any byte.
bool segmentMatchesAt(const unsigned char* t, const unsigned char* p, size_t k) {
    for (size_t i = 0; i < k; ++i)
        if (p[i] != '?' && p[i] != t[i]) return false;
    return true;
}

// Leftmost occurrence of segment p (k bytes) in t[from, end), by bit-parallel
// shift-and: one pass over the text whatever the segment holds.
size_t findSegment(const unsigned char* t, size_t from, size_t end, const unsigned char* p, size_t k) {
    constexpr size_t npos = std::numeric_limits<size_t>::max();
    if (k == 0) return from;
    // The order matters: end - from would wrap if end lay before from.
    if (end < from || end - from < k) return npos;
    if (k <= 64) {
        uint64_t masks[256];
        uint64_t any = 0;
        std::fill(std::begin(masks), std::end(masks), 0);
        for (size_t i = 0; i < k; ++i) {
            if (p[i] == '?')
                any |= uint64_t{1} << i;
            else
                masks[p[i]] |= uint64_t{1} << i;
        }
        const uint64_t last = uint64_t{1} << (k - 1);
        // Bit i of state is set when the first i + 1 pattern bytes match the text ending at j. The
        // shift carries partial matches on, and the 1 put in starts a new one. For "a?c" in "xabc"
        // the state runs 0, 1, 2, 4; bit 2 is the last one, so j = 3 answers 3 + 1 - 3 = 1.
        uint64_t state = 0;
        for (size_t j = from; j < end; ++j) {
            state = ((state << 1) | 1) & (masks[t[j]] | any);
            if (state & last) return j + 1 - k;
        }
        return npos;
    }
    // The same scan for segments longer than 64 bytes, with the state spread over several words. k
    // = 100 takes 2 words, and its last bit is bit 35 of word 1.
    const size_t words = (k + 63) / 64;
    // masks[c * words + w]: bit i set when p[i] is c; any: bit i when p[i] is '?'.
    std::vector<uint64_t> masks(256 * words, 0);
    std::vector<uint64_t> any(words, 0);
    for (size_t i = 0; i < k; ++i) {
        const uint64_t bit = uint64_t{1} << (i % 64);
        if (p[i] == '?')
            any[i / 64] |= bit;
        else
            masks[p[i] * words + i / 64] |= bit;
    }
    std::vector<uint64_t> state(words, 0);
    const size_t lastWord = (k - 1) / 64;
    const uint64_t lastBit = uint64_t{1} << ((k - 1) % 64);
    for (size_t j = from; j < end; ++j) {
        const uint64_t* m = &masks[t[j] * words];
        // The first carry is the 1 that starts a new match; later ones bring the top bit of a word
        // into bit 0 of the next. It has to be read before the word is overwritten.
        uint64_t carry = 1;
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = state[w] >> 63;
            state[w] = ((state[w] << 1) | carry) & (m[w] | any[w]);
            carry = next;
        }
        if (state[lastWord] & lastBit) return j + 1 - k;
    }
    return npos;
}

// Segments between stars are placed leftmost, one after another: if any
// placement exists the leftmost one leaves the most room for the rest, so
// the answer is that of full backtracking in time linear in the text.
bool wildcardMatch(const unsigned char* t, size_t n, const unsigned char* p, size_t m) {
    // The value m stands for "no star found", since no index reaches it.
    size_t firstStar = m, lastStar = m;
    for (size_t i = 0; i < m; ++i) {
        if (p[i] == '*') {
            if (firstStar == m) firstStar = i;
            lastStar = i;
        }
    }
    // Without a star nothing can stretch, so both lengths must be equal.
    if (firstStar == m) return n == m && segmentMatchesAt(t, p, m);

    // What stands before the first star is tied to the start of the text, and what follows the
    // last star to its end.
    const size_t prefix = firstStar;
    const size_t suffix = m - lastStar - 1;
    // Keeps the two tied parts from sharing text: "ab*ba" needs 4 bytes and must not match "aba".
    // It also keeps n - suffix below from wrapping.
    if (prefix + suffix > n) return false;
    if (!segmentMatchesAt(t, p, prefix)) return false;
    if (!segmentMatchesAt(t + n - suffix, p + lastStar + 1, suffix)) return false;

    // The middle segments are searched in [pos, end) only, so they cannot use bytes that belong to
    // the prefix or suffix. For "a*b*c" on "aXbXc" that range is [1, 4); "b" is found at 2 and pos
    // becomes 3.
    size_t pos = prefix;
    const size_t end = n - suffix;
    size_t i = firstStar;
    while (i < lastStar) {
        while (i < lastStar && p[i] == '*') ++i;
        size_t j = i;
        while (j < lastStar && p[j] != '*') ++j;
        if (j > i) {
            const size_t at = findSegment(t, pos, end, p + i, j - i);
            if (at == std::numeric_limits<size_t>::max()) return false;
            pos = at + (j - i);
        }
        // Now at the star that ended the segment; a run of stars is skipped at the top of the loop
        // and counts as one.
        i = j;
    }
    return true;
}

}  // namespace

// --- construction -----------------------------------------------------

UTL_String::UTL_String() = default;

UTL_String::UTL_String(const char* text) {
    if (text && *text) setNarrow(text, std::strlen(text));
}

// Null or empty text still makes the string wide, so that a later append() builds a wide result.
UTL_String::UTL_String(const wchar_t* text) {
    if (text && *text)
        setWide(text, std::wcslen(text));
    else
        m_kind = kWide;
}

// Copies the primary form only; the copy makes its other form again when asked. An empty source
// passes on its kind but no buffer.
UTL_String::UTL_String(const UTL_String& other) {
    if (other.m_kind != kNarrow && other.m_kind != kWide) throw UTL_Exception(UTL_Exception::kBadKind);
    m_kind = other.m_kind;
    if (other.m_length == 0) return;
    if (m_kind == kNarrow) {
        if (!other.m_narrow) throw UTL_Exception(UTL_Exception::kNoNarrowBuffer);
        m_narrow = copyNarrow(other.m_narrow, other.m_length);
    } else {
        if (!other.m_wide) throw UTL_Exception(UTL_Exception::kNoWideBuffer);
        m_wide = copyWide(other.m_wide, other.m_length);
    }
    m_length = other.m_length;
}

// Takes both buffers, the cached form included. The source becomes an empty narrow string, so its
// destructor has nothing to free.
UTL_String::UTL_String(UTL_String&& other) noexcept
    : m_wide(other.m_wide), m_narrow(other.m_narrow), m_length(other.m_length), m_kind(other.m_kind) {
    other.m_wide = nullptr;
    other.m_narrow = nullptr;
    other.m_length = 0;
    other.m_kind = kNarrow;
}

UTL_String::UTL_String(int value) {
    // The longest value, -2147483648, needs 11 characters and the terminator.
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", value);
    setNarrow(text, static_cast<size_t>(n));
}

// bufferSize limits the result and includes the terminator: size 4 with "%d" and 12345 gives
// "123". Size 0 or a null format leaves the string empty.
UTL_String::UTL_String(size_t bufferSize, const char* format, ...) {
    if (bufferSize == 0 || !format) return;
    std::vector<char> buffer(bufferSize, 0);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), bufferSize, format, args);
    va_end(args);
    buffer[bufferSize - 1] = 0;
    const size_t n = std::strlen(buffer.data());
    if (n) setNarrow(buffer.data(), n);
}

UTL_String::UTL_String(size_t bufferSize, const wchar_t* format, ...) {
    // Set before the early return, so that an empty result is wide too.
    m_kind = kWide;
    if (bufferSize == 0 || !format) return;
    std::vector<wchar_t> buffer(bufferSize, 0);
    va_list args;
    va_start(args, format);
    // Cut output is answered as -1 but the buffer still holds the cut text.
    std::vswprintf(buffer.data(), bufferSize, format, args);
    va_end(args);
    // Guarantees that wcslen() below stops inside the buffer.
    buffer[bufferSize - 1] = 0;
    const size_t n = std::wcslen(buffer.data());
    if (n) setWide(buffer.data(), n);
}

// Finds the loader function by name in the given library and lets it write straight into m_wide. A
// missing library or a maxChars below 1 throws before anything is allocated.
UTL_String::UTL_String(void* library, unsigned int stringId, int maxChars) {
    if (!library || maxChars <= 0) throw UTL_Exception(UTL_Exception::kNoLibrary);
    // Clears an older error, because the test after the load reads the last error. An answer of 0
    // without an error then means an empty text and not a missing one.
    SetLastError(0);
    m_kind = kWide;
    const size_t room = static_cast<size_t>(maxChars);
    m_wide = new wchar_t[room + 1]();
    using LoadStringFn = int (*)(unsigned int, wchar_t*, int);
    int answer = 0;
    auto load = reinterpret_cast<LoadStringFn>(GetProcAddress(library, "ZELoadStringW"));
    if (load)
        answer = load(stringId, m_wide, maxChars);
    else
        SetLastError(2);
    if (answer == 0 && GetLastError() != 0) {
        // The destructor does not run for an object whose constructor throws, so the buffer has to
        // be released here.
        freeBuffers();
        throw UTL_Exception(UTL_Exception::kResourceMissing);
    }
    // The loader's answer is not trusted beyond the room it was given.
    m_wide[room] = 0;
    // A negative answer counts as 0, and a zero character inside the claimed length ends the text
    // early.
    size_t n = answer > 0 ? static_cast<size_t>(answer) : 0;
    n = std::min(n, std::wcslen(m_wide));
    m_wide[n] = 0;
    m_length = n;
    // Keeps the rule that an empty string has no buffer.
    if (n == 0) freeBuffers();
}

UTL_String::~UTL_String() { freeBuffers(); }

// Nulls the pointers, so that a second call or the destructor does no harm. Length and kind are
// left as they were; the caller must set them to match.
void UTL_String::freeBuffers() {
    delete[] m_wide;
    delete[] m_narrow;
    m_wide = nullptr;
    m_narrow = nullptr;
}

// Copies before freeing, because text may point into one of the buffers about to go. A failed
// allocation also leaves the string as it was.
void UTL_String::setNarrow(const char* text, size_t n) {
    char* copy = copyNarrow(text, n);
    freeBuffers();
    m_narrow = copy;
    m_length = n;
    m_kind = kNarrow;
}

// The wide twin of setNarrow(), with the same order of steps for the same reasons.
void UTL_String::setWide(const wchar_t* text, size_t n) {
    wchar_t* copy = copyWide(text, n);
    freeBuffers();
    m_wide = copy;
    m_length = n;
    m_kind = kWide;
}

UTL_String& UTL_String::operator=(const UTL_String& other) {
    if (this == &other) return *this;
    // Assigning an empty string makes this one narrow, whatever the source's kind; the copy
    // constructor keeps the kind instead.
    if (other.m_length == 0) {
        clear();
        return *this;
    }
    if (other.m_kind == kNarrow) {
        const char* src = other.m_narrow;
        if (!src) throw UTL_Exception(UTL_Exception::kNoNarrowBuffer);
        // A primary buffer has room for at least m_length characters and a terminator, so a text
        // no longer than the present one fits. "abc" over "hello" reuses the buffer. Afterwards
        // m_length is 3, and assigning "hello" again allocates, since the real capacity is not
        // recorded.
        if (m_kind == kNarrow && m_narrow && m_length >= other.m_length) {
            std::memcpy(m_narrow, src, other.m_length);
            m_narrow[other.m_length] = 0;
            // The cached wide form belongs to the old text and must go.
            delete[] m_wide;
            m_wide = nullptr;
            m_length = other.m_length;
        } else {
            setNarrow(src, other.m_length);
        }
    } else if (other.m_kind == kWide) {
        const wchar_t* src = other.m_wide;
        if (!src) throw UTL_Exception(UTL_Exception::kNoWideBuffer);
        if (m_kind == kWide && m_wide && m_length >= other.m_length) {
            std::wmemcpy(m_wide, src, other.m_length);
            m_wide[other.m_length] = 0;
            // Here the narrow form is the cache, and it is out of date.
            delete[] m_narrow;
            m_narrow = nullptr;
            m_length = other.m_length;
        } else {
            setWide(src, other.m_length);
        }
    } else {
        // An unknown kind is reported before this string has been touched.
        throw UTL_Exception(UTL_Exception::kBadKind);
    }
    return *this;
}

UTL_String& UTL_String::operator=(UTL_String&& other) noexcept {
    if (this == &other) return *this;
    // With an empty source both strings end up narrow and without buffers.
    if (other.m_length == 0) {
        clear();
        other.clear();
        return *this;
    }
    freeBuffers();
    m_wide = other.m_wide;
    m_narrow = other.m_narrow;
    m_length = other.m_length;
    m_kind = other.m_kind;
    other.m_wide = nullptr;
    other.m_narrow = nullptr;
    other.m_length = 0;
    other.m_kind = kNarrow;
    return *this;
}

// Resets the kind as well, so a cleared wide string takes up narrow text on the next append().
void UTL_String::clear() {
    freeBuffers();
    m_length = 0;
    m_kind = kNarrow;
}

// --- views --------------------------------------------------------------

const char* UTL_String::getChars() const {
    // A narrow string answers its own buffer, a wide one the cached conversion. The pointer
    // belongs to the string and ends with the next change to it. For a wide string m_length does
    // not describe this text; its size has to come from strlen().
    if (m_kind == kNarrow) {
        if (m_length == 0) return kEmptyNarrow;
        if (!m_narrow) throw UTL_Exception(UTL_Exception::kNoNarrowBuffer);
        return m_narrow;
    }
    if (m_kind != kWide) throw UTL_Exception(UTL_Exception::kBadKind);
    if (m_length == 0) return kEmptyNarrow;
    if (m_narrow) return m_narrow;
    if (!m_wide) throw UTL_Exception(UTL_Exception::kNoWideBuffer);
    // The first call only counts. Length -1 means up to and including the terminator, so "abc"
    // counts 4.
    const int count = WideCharToMultiByte(0, 0, m_wide, -1, nullptr, 0);
    if (count <= 0) throw UTL_Exception(UTL_Exception::kNarrowCount);
    char* buffer = new char[static_cast<size_t>(count) + 1];
    buffer[count] = 0;
    // A differing count means the text in the buffer cannot be relied on, so it is freed and the
    // cache stays null.
    if (WideCharToMultiByte(0, 0, m_wide, -1, buffer, count) != count) {
        delete[] buffer;
        throw UTL_Exception(UTL_Exception::kNarrowCountMismatch);
    }
    // Stored only after the conversion succeeded; later calls answer it without converting again.
    m_narrow = buffer;
    return m_narrow;
}

const wchar_t* UTL_String::getWideChars() const {
    // The mirror of getChars(): here the narrow form is the source and the wide one the cache.
    // Narrow text that has no wide form throws with the code shared with host name failures.
    if (m_kind == kWide) {
        if (m_length == 0) return kEmptyWide;
        if (!m_wide) throw UTL_Exception(UTL_Exception::kNoWideBuffer);
        return m_wide;
    }
    if (m_kind != kNarrow) throw UTL_Exception(UTL_Exception::kBadKind);
    if (m_length == 0) return kEmptyWide;
    if (m_wide) return m_wide;
    if (!m_narrow) throw UTL_Exception(UTL_Exception::kNoNarrowBuffer);
    const int count = MultiByteToWideChar(0, 0, m_narrow, -1, nullptr, 0);
    if (count <= 0) throw UTL_Exception(UTL_Exception::kHostName);
    wchar_t* buffer = new wchar_t[static_cast<size_t>(count) + 1];
    buffer[count] = 0;
    // The room passed is one more than the count, which matches the extra element allocated above.
    if (MultiByteToWideChar(0, 0, m_narrow, -1, buffer, count + 1) != count) {
        delete[] buffer;
        throw UTL_Exception(UTL_Exception::kWideCountMismatch);
    }
    m_wide = buffer;
    return m_wide;
}

// --- operations -------------------------------------------------------------

void UTL_String::append(const UTL_String& other) {
    // Appending nothing keeps both buffers, the cached one included.
    if (other.m_length == 0) return;
    if (m_kind == kWide) {
        const wchar_t* tail = other.getWideChars();
        // Measured on the converted tail, because other.m_length may count characters of the other
        // form.
        const size_t k = std::wcslen(tail);
        const size_t n = static_cast<size_t>(m_length);
        wchar_t* joined = new wchar_t[n + k + 1];
        // An empty string may have a null buffer, which must not reach the copy.
        if (n) std::wmemcpy(joined, m_wide, n);
        std::wmemcpy(joined + n, tail, k);
        joined[n + k] = 0;
        // Only now may the old buffers go: the joined text is complete, and the cached form no
        // longer fits it.
        freeBuffers();
        m_wide = joined;
        m_length = n + k;
    } else {
        const char* tail = other.getChars();
        const size_t k = std::strlen(tail);
        const size_t n = static_cast<size_t>(m_length);
        char* joined = new char[n + k + 1];
        if (n) std::memcpy(joined, m_narrow, n);
        std::memcpy(joined + n, tail, k);
        joined[n + k] = 0;
        freeBuffers();
        m_narrow = joined;
        m_length = n + k;
        m_kind = kNarrow;
    }
    // The tail can measure 0 although its string has a length, when its text starts with a zero
    // character. clear() then drops the buffer that holds only a terminator.
    if (m_length == 0) clear();
}

UTL_String UTL_String::operator+(const UTL_String& other) const {
    UTL_String result(*this);
    result.append(other);
    return result;
}

UTL_String& UTL_String::operator+=(const UTL_String& other) {
    if (this == &other) {
        const UTL_String copy(other);
        append(copy);
    } else {
        append(other);
    }
    return *this;
}

// The result takes the form of the left operand, so a wide right side is converted to narrow. A
// null left counts as empty.
UTL_String operator+(const char* left, const UTL_String& right) {
    UTL_String result(left);
    result.append(right);
    return result;
}

// The result is wide even when left is null or empty, because the wide constructor sets the kind
// in that case too.
UTL_String operator+(const wchar_t* left, const UTL_String& right) {
    UTL_String result(left);
    result.append(right);
    return result;
}

bool UTL_String::equals(const UTL_String& other) const {
    if (m_length == 0 && other.m_length == 0) return true;
    // Lengths count characters of each primary form; they only compare when
    // the forms are alike (one non-ASCII character is 1 wide but 2+ narrow).
    if (m_kind == other.m_kind) {
        if (m_length != other.m_length) return false;
        // Compares m_length characters, so text behind an embedded zero counts as well.
        if (m_kind == kWide) return std::wmemcmp(getWideChars(), other.getWideChars(), m_length) == 0;
        return std::memcmp(getChars(), other.getChars(), m_length) == 0;
    }
    if (m_length == 0 || other.m_length == 0) return false;
    // For mixed forms both sides are compared as narrow text, up to the first zero byte.
    return std::strcmp(getChars(), other.getChars()) == 0;
}

// The left operand's kind decides how the two are compared, and the right one is converted to it.
// A left operand of unknown kind is never less.
bool UTL_String::operator<(const UTL_String& other) const {
    if (m_kind == kWide) return std::wcscmp(getWideChars(), other.getWideChars()) < 0;
    if (m_kind == kNarrow) return std::strcmp(getChars(), other.getChars()) < 0;
    return false;
}

// Position and count are in units of the primary form. A pos at or past the end, or n = 0, gives
// an empty string.
UTL_String UTL_String::substring(uint64_t pos, uint64_t n) const {
    UTL_String result;
    if (pos >= m_length || n == 0) return result;
    // Written with m_length - pos because pos + n could overflow: on "hello", pos 2 with the
    // largest n gives 3 characters.
    const uint64_t count = std::min<uint64_t>(n, m_length - pos);
    if (m_kind == kWide)
        result.setWide(getWideChars() + pos, static_cast<size_t>(count));
    else
        result.setNarrow(getChars() + pos, static_cast<size_t>(count));
    return result;
}

// The prefix is measured after conversion to this string's form. An empty prefix matches every
// string of a valid kind.
bool UTL_String::startsWith(const UTL_String& prefix) const {
    if (m_kind == kWide) {
        const wchar_t* p = prefix.getWideChars();
        const size_t k = std::wcslen(p);
        return k <= m_length && std::wmemcmp(getWideChars(), p, k) == 0;
    }
    const char* p = prefix.getChars();
    const size_t k = std::strlen(p);
    return k <= m_length && std::memcmp(getChars(), p, k) == 0;
}

bool UTL_String::endsWith(const UTL_String& suffix) const {
    if (m_kind == kWide) {
        const wchar_t* p = suffix.getWideChars();
        const size_t k = std::wcslen(p);
        // The length test comes first, so m_length - k cannot wrap.
        return k <= m_length && std::wmemcmp(getWideChars() + (m_length - k), p, k) == 0;
    }
    const char* p = suffix.getChars();
    const size_t k = std::strlen(p);
    return k <= m_length && std::memcmp(getChars() + (m_length - k), p, k) == 0;
}

namespace {

// Compares up to n characters of both texts from the same offset, with n = 0 standing for the
// length of a. The count is cut to the shorter text, so "abc" and "abcd" with n = 10 compare 3
// characters and are equal.
template <typename C>
bool regionEqualsIn(const C* a, uint64_t alen, const C* b, uint64_t blen, uint64_t n, uint64_t offset) {
    // With neither a count nor an offset the whole texts are meant, so a difference in length
    // decides at once.
    if (n == 0 && offset == 0 && alen != blen) return false;
    uint64_t m = n == 0 ? alen : std::min(n, alen);
    m = std::min(m, blen);
    // An offset greater than the cut count m starts the comparison at 0. With 6 characters on both
    // sides and n = 3, offset 1 compares positions 1 to 3 but offset 4 compares 0 to 2.
    const uint64_t start = offset > m ? 0 : offset;
    const uint64_t aEnd = std::min(start + m, alen), bEnd = std::min(start + m, blen);
    const uint64_t aLen = aEnd > start ? aEnd - start : 0, bLen = bEnd > start ? bEnd - start : 0;
    // The end of a text may cut one region shorter: lengths 5 and 4 with n = 3 and offset 2 leave
    // 3 and 2 characters, which is unequal.
    if (aLen != bLen) return false;
    return std::char_traits<C>::compare(a + start, b + start, static_cast<size_t>(aLen)) == 0;
}

}  // namespace

bool UTL_String::regionEquals(const UTL_String& other, uint64_t n, uint64_t offset) const {
    if (m_kind == kWide) {
        const wchar_t* b = other.getWideChars();
        return regionEqualsIn(getWideChars(), m_length, b, std::wcslen(b), n, offset);
    }
    const char* b = other.getChars();
    return regionEqualsIn(getChars(), m_length, b, std::strlen(b), n, offset);
}

// Null is accepted and compared as an empty string.
bool UTL_String::regionEquals(const char* other, uint64_t n, uint64_t offset) const {
    return regionEquals(UTL_String(other), n, offset);
}

// Searches in this string's form; from and the answer count its units.
int64_t UTL_String::indexOf(const UTL_String& sub, uint64_t from) const {
    if (m_kind == kWide) {
        const wchar_t* s = sub.getWideChars();
        return findSub(getWideChars(), m_length, s, std::wcslen(s), from);
    }
    const char* s = sub.getChars();
    return findSub(getChars(), m_length, s, std::strlen(s), from);
}

// Searches the narrow form even in a wide string, so from and the answer count narrow bytes there.
int64_t UTL_String::indexOf(char c, uint64_t from) const {
    if (m_length == 0) return -1;
    const char* s = getChars();
    const size_t n = std::strlen(s);
    // Limiting from to n makes a start past the end find nothing.
    for (size_t i = static_cast<size_t>(std::min<uint64_t>(from, n)); i < n; ++i)
        if (s[i] == c) return static_cast<int64_t>(i);
    return -1;
}

// The counterpart for wide characters: positions count wide characters even when the primary form
// is narrow.
int64_t UTL_String::indexOf(wchar_t c, uint64_t from) const {
    if (m_length == 0) return -1;
    const wchar_t* s = getWideChars();
    const size_t n = std::wcslen(s);
    for (size_t i = static_cast<size_t>(std::min<uint64_t>(from, n)); i < n; ++i)
        if (s[i] == c) return static_cast<int64_t>(i);
    return -1;
}

// Searches backwards from the end; lowerBound is the smallest start that may be answered, not the
// place where the search begins.
int64_t UTL_String::lastIndexOf(const UTL_String& sub, uint64_t lowerBound) const {
    if (m_kind == kWide) {
        const wchar_t* s = sub.getWideChars();
        return findLastSub(getWideChars(), m_length, s, std::wcslen(s), lowerBound);
    }
    const char* s = sub.getChars();
    return findLastSub(getChars(), m_length, s, std::strlen(s), lowerBound);
}

int64_t UTL_String::lastIndexOf(char c, uint64_t lowerBound) const {
    if (m_length == 0) return -1;
    const char* s = getChars();
    // The test runs before the decrement, so lowerBound itself is still looked at: length 5 and
    // bound 2 visit 4, 3, 2.
    for (size_t i = std::strlen(s); i-- > lowerBound;)
        if (s[i] == c) return static_cast<int64_t>(i);
    return -1;
}

int64_t UTL_String::lastIndexOf(wchar_t c, uint64_t lowerBound) const {
    if (m_length == 0) return -1;
    const wchar_t* s = getWideChars();
    for (size_t i = std::wcslen(s); i-- > lowerBound;)
        if (s[i] == c) return static_cast<int64_t>(i);
    return -1;
}

// Converts narrow text byte by byte under the current C locale. A wide or empty string gives an
// empty result.
UTL_String UTL_String::toLowerCase() const {
    UTL_String result;
    if (m_kind != kNarrow || m_length == 0) return result;
    std::string text(m_narrow, static_cast<size_t>(m_length));
    // tolower() is defined only for unsigned char values and EOF, so a negative char has to be
    // cast first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    result.setNarrow(text.data(), text.size());
    return result;
}

UTL_String UTL_String::toUpperCase() const {
    UTL_String result;
    if (m_kind != kNarrow || m_length == 0) return result;
    std::string text(m_narrow, static_cast<size_t>(m_length));
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    result.setNarrow(text.data(), text.size());
    return result;
}

// atoi() stops at the first character that is not part of the number: "12px" gives 12, and text
// without a leading number gives 0.
int UTL_String::toInt() const { return std::atoi(getChars()); }

bool UTL_String::matchesWildcard(const UTL_String& pattern) const {
    const char* t = getChars();
    const char* p = pattern.getChars();
    return wildcardMatch(reinterpret_cast<const unsigned char*>(t), std::strlen(t),
                         reinterpret_cast<const unsigned char*>(p), std::strlen(p));
}

UTL_String UTL_String::unquote() const {
    // A lone quote is both first and last character; requiring two keeps it as it is. A pair with
    // nothing between gives an empty string.
    if (m_length > 1) {
        if (m_kind == kWide) {
            const wchar_t* s = getWideChars();
            if (s[0] == L'"' && s[m_length - 1] == L'"') return substring(1, m_length - 2);
        } else {
            const char* s = getChars();
            if (s[0] == '"' && s[m_length - 1] == '"') return substring(1, m_length - 2);
        }
    }
    return *this;
}

namespace {

// The order of the set decides, not the order in the text: "a,b;c" with the set ";," is cut at 3,
// where the ';' stands, although the ',' comes earlier.
template <typename C>
int64_t firstDelimiterCut(const C* s, size_t n, const C* set, size_t k) {
    for (size_t d = 0; d < k; ++d) {
        for (size_t i = 0; i < n; ++i)
            if (s[i] == set[d]) return static_cast<int64_t>(i);
    }
    return -1;
}

}  // namespace

// An empty set gives an empty string, while a set of which nothing occurs gives the whole text.
// Text that begins with the chosen delimiter gives an empty string.
UTL_String UTL_String::beforeDelimiter(const UTL_String& delimiters) const {
    if (delimiters.m_length == 0) return UTL_String();
    int64_t cut;
    if (m_kind == kWide) {
        const wchar_t* set = delimiters.getWideChars();
        cut = firstDelimiterCut(getWideChars(), m_length, set, std::wcslen(set));
    } else {
        const char* set = delimiters.getChars();
        cut = firstDelimiterCut(getChars(), m_length, set, std::strlen(set));
    }
    if (cut < 0) return *this;
    return substring(0, static_cast<uint64_t>(cut));
}

namespace {

// Only tab, newline and space count here; a carriage return stays, unlike in trimText(), which
// uses isspace().
template <typename C>
bool isTrimmed(C c) {
    return c == C('\t') || c == C('\n') || c == C(' ');
}

}  // namespace

UTL_String UTL_String::trim() const {
    // first and last bound the part to keep, last being one past its end. In a string of blanks
    // first runs up to last, and the substring is empty.
    size_t first = 0, last = m_length;
    if (m_kind == kWide) {
        const wchar_t* s = getWideChars();
        while (first < last && isTrimmed(s[first])) ++first;
        while (last > first && isTrimmed(s[last - 1])) --last;
    } else {
        const char* s = getChars();
        while (first < last && isTrimmed(s[first])) ++first;
        while (last > first && isTrimmed(s[last - 1])) --last;
    }
    if (first == 0 && last == m_length) return *this;
    return substring(first, last - first);
}

// Puts a backslash before each character that occurs in characters; a backslash in the text is
// doubled only if the set contains one.
UTL_String UTL_String::escape(const UTL_String& characters) const {
    UTL_String result;
    if (m_length == 0) return result;
    if (m_kind == kWide) {
        const wchar_t* set = characters.getWideChars();
        const size_t k = std::wcslen(set);
        const wchar_t* s = getWideChars();
        std::wstring out;
        out.reserve(m_length);
        for (size_t i = 0; i < m_length; ++i) {
            if (contains(set, k, s[i])) out.push_back(L'\\');
            out.push_back(s[i]);
        }
        result.setWide(out.data(), out.size());
    } else {
        const char* set = characters.getChars();
        const size_t k = std::strlen(set);
        const char* s = getChars();
        std::string out;
        out.reserve(m_length);
        for (size_t i = 0; i < m_length; ++i) {
            if (contains(set, k, s[i])) out.push_back('\\');
            out.push_back(s[i]);
        }
        result.setNarrow(out.data(), out.size());
    }
    return result;
}

void UTL_String::getHostName(UTL_String& out) {
    // gethostname() may leave a cut name without a terminator, so it is given 256 bytes and the
    // last one is set to zero afterwards.
    char name[257];
    if (gethostname(name, sizeof name - 1) != 0) throw UTL_Exception(UTL_Exception::kHostName);
    name[sizeof name - 1] = 0;
    // Keeps the first label only: "host.local" becomes "host".
    if (char* dot = std::strchr(name, '.')) *dot = 0;
    out = UTL_String(name);
}

UTL_String UTL_String::getHostName() {
    UTL_String name;
    getHostName(name);
    return name;
}

// --- stand-alone helpers ------------------------------------------------------

namespace {

// Wraps a value around the closed range from low to high, as on a dial. In 0 to 9, 12 lies 2 steps
// past the first value above the range and gives 2; -13 gives 9 - 12 % 10 = 7. Bounds given in
// reverse are swapped.
template <typename T, typename Wide>
T wrapInto(T value, T low, T high) {
    if (low > high) std::swap(low, high);
    if (low == high) return low;
    // Work in a wider unsigned type so spans near the full range cannot overflow.
    const Wide span = static_cast<Wide>(high) - static_cast<Wide>(low) + 1;
    if (value < low) {
        // The distance is counted from low - 1, which lands on high: -1 in 0 to 9 gives distance 0
        // and so 9.
        const Wide below = static_cast<Wide>(low) - static_cast<Wide>(value) - 1;
        return static_cast<T>(static_cast<Wide>(high) - below % span);
    }
    if (value > high) {
        const Wide above = static_cast<Wide>(value) - static_cast<Wide>(high) - 1;
        return static_cast<T>(static_cast<Wide>(low) + above % span);
    }
    return value;
}

}  // namespace

// The full 64-bit range spans 2^64 values, one more than a 64-bit type can count, hence the
// 128-bit arithmetic.
int64_t wrapIntoRange(int64_t value, int64_t low, int64_t high) {
    return wrapInto<int64_t, unsigned __int128>(value, low, high);
}

// Spans and distances of 32-bit values reach at most 2^32, which int64_t holds.
int32_t wrapIntoRange(int32_t value, int32_t low, int32_t high) {
    return wrapInto<int32_t, int64_t>(value, low, high);
}

// Trims in place and answers whether any text is left. Null, empty text or flags without a trim
// bit answer false and change nothing.
bool trimText(char* text, int flags) {
    if (!text || !*text || (flags & (kTrimLeading | kTrimTrailing)) == 0) return false;
    size_t n = std::strlen(text);
    // Trailing space goes first, so that n is final before the rest is moved. With both flags, "
    // ab " shrinks from 5 to 4, then 3 bytes move down by 2 and n ends as 2.
    if (flags & kTrimTrailing) {
        while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
        text[n] = 0;
    }
    if (flags & kTrimLeading) {
        size_t first = 0;
        while (first < n && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
        // The regions may overlap, which memmove() allows; the extra byte is the terminator.
        if (first) std::memmove(text, text + first, n - first + 1);
        n -= first;
    }
    return n != 0;
}

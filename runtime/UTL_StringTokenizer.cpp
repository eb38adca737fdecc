/*
 * Cuts one token per call out of a stored string. Each call takes the delimiters in the same
 * narrow or wide form as the text, lets one shared template find the token's bounds, and copies
 * that stretch out. The position carries over between calls but the delimiter set does not, so a
 * caller may change delimiters midway.
 */
#include "UTL_StringTokenizer.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

template <typename C>
bool isDelimiter(const C* set, size_t k, C c) {
    for (size_t i = 0; i < k; ++i)
        if (set[i] == c) return true;
    return false;
}

// Finds the next token of s[pos, n); answers its bounds and moves pos onto
// the delimiter that ends it. quoted tells whether a quoted section was seen.
template <typename C>
void scanToken(const C* s, size_t n, const C* set, size_t k, uint64_t& pos, size_t& start, size_t& stop,
               bool& quoted) {
    size_t i = static_cast<size_t>(pos);
    while (i < n && isDelimiter(set, k, s[i])) ++i;
    start = i;
    size_t open = n, close = n;
    if (!isDelimiter(set, k, C('"'))) {
        // The search runs over the whole remaining text, so the pair found may lie beyond this
        // token; the scan below then stops before reaching it.
        for (size_t q = start; q < n; ++q) {
            if (s[q] == C('"')) {
                open = q;
                break;
            }
        }
        if (open < n) {
            for (size_t q = open + 1; q < n; ++q) {
                if (s[q] == C('"')) {
                    close = q;
                    break;
                }
            }
        }
    }
    quoted = open < n && close < n;
    for (; i < n; ++i) {
        if (quoted && i == open) {
            // Jumps over the quoted section: for a "b c" d split at blanks, the second call goes
            // from 2 to 6 and stops at 7.
            i = close;
            continue;
        }
        if (isDelimiter(set, k, s[i])) break;
    }
    stop = i;
    pos = i;
}

}  // namespace

UTL_StringTokenizer::UTL_StringTokenizer(const UTL_String& text) : m_text(text) {}

UTL_String UTL_StringTokenizer::nextToken(const UTL_String& delimiters) {
    const uint64_t n = m_text.length();
    if (m_pos >= n) return UTL_String();
    size_t start = 0, stop = 0;
    bool quoted = false;
    if (m_text.getKind() == UTL_String::kWide) {
        const wchar_t* set = delimiters.getWideChars();
        scanToken(m_text.getWideChars(), n, set, std::wcslen(set), m_pos, start, stop, quoted);
    } else {
        const char* set = delimiters.getChars();
        scanToken(m_text.getChars(), n, set, std::strlen(set), m_pos, start, stop, quoted);
    }
    UTL_String token = m_text.substring(start, stop - start);
    return quoted ? token.unquote() : token;
}

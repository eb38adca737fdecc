#pragma once

#include <cstdint>

#include "UTL_String.h"

// Splits a string at delimiter characters; a section in double quotes (when
// '"' is not a delimiter) stays one token and loses its quotes.
class UTL_StringTokenizer {
public:
    explicit UTL_StringTokenizer(const UTL_String& text);

    // The next token; the empty string once exhausted.
    UTL_String nextToken(const UTL_String& delimiters);

private:
    UTL_String m_text;
    uint64_t m_pos = 0;
};

#pragma once

#include <cstdint>

// Failure of a string operation; carries only a numeric code.
// Thrown and caught by value. Codes:
//   1 host name unreadable / narrow text has no wide form
//   2 resource loader called without a library or with size 0
//   4 conversion to an unknown kind          5 narrow string without narrow buffer
//   6 wide string without wide buffer         7 resource loader found nothing
//   9 narrow-to-wide count mismatch          11 bytes are not valid UTF-8
//  13 wide text has no narrow form           14 wide-to-narrow count mismatch
//  15 unknown string kind
class UTL_Exception {
public:
    enum Code : int32_t {
        kHostName = 1,
        kNoLibrary = 2,
        kBadTargetKind = 4,
        kNoNarrowBuffer = 5,
        kNoWideBuffer = 6,
        kResourceMissing = 7,
        kWideCountMismatch = 9,
        kInvalidUTF8 = 11,
        kNarrowCount = 13,
        kNarrowCountMismatch = 14,
        kBadKind = 15,
    };

    explicit UTL_Exception(int32_t code) : m_code(code) {}
    UTL_Exception(const UTL_Exception&) = default;
    UTL_Exception& operator=(const UTL_Exception&) = default;
    virtual ~UTL_Exception();

    int32_t getCode() const { return m_code; }

private:
    int32_t m_code;
};

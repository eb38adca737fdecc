#pragma once

#include <cstdint>

// Calendar time as eight 16-bit fields (UTC where it describes a file).
struct SYSTEMTIME {
    int16_t wYear;       // full year, e.g. 2024
    int16_t wMonth;      // 1-12
    int16_t wDayOfWeek;  // 0 = Sunday
    int16_t wDay;        // 1-31
    int16_t wHour;
    int16_t wMinute;
    int16_t wSecond;
    int16_t wMilliseconds;
};

// File attribute bits of a FileAttribData.
enum : uint32_t {
    kFileAttribReadOnly = 0x01,
    kFileAttribHidden = 0x02,
    kFileAttribNotReadable = 0x04,  // also the system bit on the wire
    kFileAttribDirectory = 0x10,
    kFileAttribNormal = 0x20,
};

// A file's attributes, times and size in the client drives' Windows form.
struct FileAttribData {
    uint32_t attributes;
    SYSTEMTIME creationTime;  // from the status-change time
    SYSTEMTIME lastAccessTime;
    SYSTEMTIME lastWriteTime;
    SYSTEMTIME fourthTime;  // never sent; a copy of lastWriteTime after a read
    uint64_t size;          // 0 for a directory
};

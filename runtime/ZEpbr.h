#pragma once

#include <cstddef>

// Product brander: the process-wide table of branding strings, read by index.
// No lock: callers never create or destroy it concurrently.
class ZEpbr {
public:
    static constexpr int kStringCount = 34;
    enum : int { kBrandName = 2, kFolderName = 24, kProductName = 29 };
    // Error words of create.
    enum : int { kErrUnexpected = 1, kErrNoMemory = 2, kErrExists = 4, kErrModeTooHigh = 5, kErrMode1 = 6 };

    virtual int reserved();
    // Null for an index outside 0..33.
    virtual const char* getString(int index);
    // Copies at most size - 1 bytes and a terminator; null only for a null buffer.
    virtual char* copyString(int index, char* buffer, size_t size);
    virtual wchar_t* copyStringWide(int index, wchar_t* buffer, size_t size);
    virtual bool setMode(int mode);
    virtual void clearMode();
    virtual ~ZEpbr();

    int getMode() const { return m_mode; }

    static ZEpbr* create(int mode);
    static ZEpbr* getInstance(int mode);
    static int getLastError();     // and clears it
    static int peekLastError();    // without clearing
    static ZEpbr* peekInstance();  // without creating
    static char* copyStringByIndex(int index, char* buffer, size_t size);
    static void destroyInstance();

    ZEpbr();  // mode -1

private:
    explicit ZEpbr(int mode) : m_mode(mode) {}

    int m_mode;
};

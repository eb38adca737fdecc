#pragma once

// Windows-style vocabulary on POSIX: ticks, thread ids, last error, text
// conversion, per-user folders, file and directory helpers, clipboard
// bookkeeping. No locks; failures are answered by result, never thrown.

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "FileAttribData.h"

// --- time, threads, errors ---------------------------------------------

// Wall-clock milliseconds since the Unix epoch (does not wrap at 32 bits).
// Shown and sent; intervals are measured with GetMonotonicTickCount.
uint64_t GetTickCount();
// Milliseconds on a clock that never jumps with the wall clock.
uint64_t GetMonotonicTickCount();

pthread_t GetCurrentThreadId();

int GetLastError();  // errno
void SetLastError(int code);

void SystemTimeToTm(const SYSTEMTIME* systemTime, struct tm* tm);
void TmToSystemTime(const struct tm* tm, SYSTEMTIME* systemTime);

// --- character sets (narrow text is UTF-8; code page and flags ignored) --

// Like mbstowcs(buffer, text, count): length -1 means the text up to and
// including its terminator; a non-negative length also bounds what is read of
// the text. Without a buffer answers the wide characters needed (terminator
// not counted). With one, writes at most bufferSize characters (a terminator
// when it fits) and answers those written without the terminator. -1 for
// text that is not valid UTF-8.
int MultiByteToWideChar(unsigned int codePage, unsigned int flags, const char* text, int length,
                        wchar_t* buffer, int bufferSize);

// Like wcstombs(buffer, text, bufferSize) + 1: the bytes written plus one or,
// without a buffer (or size 0), the bytes needed including the terminator.
// 0 for a character that has no UTF-8 form. A non-negative length bounds
// what is read of the wide text.
int WideCharToMultiByte(unsigned int codePage, unsigned int flags, const wchar_t* text, int length,
                        char* buffer, int bufferSize);
inline int WideCharToMultiByte(const wchar_t* text, int length, char* buffer, int bufferSize) {
    return WideCharToMultiByte(0, 0, text, length, buffer, bufferSize);
}

// --- per-user folders --------------------------------------------------

// "/var/tmp/zv-<user>/" (mode 0700, must be a directory the user owns).
// Answers the text length, or 0 (buffer empty) when the folder cannot be had
// or does not fit.
uint32_t GetTempPath(uint32_t size, char* buffer);

// Size of the buffer GetProfilePath callers hand in.
constexpr size_t kProfilePathMax = 512;

// $HOME + "/." + application + "/" + fileName; creates the folder (0700,
// must be a directory the user owns). False when HOME is unset, the folder
// cannot be had, a name holds "/" or is "." or "..", or the path does not
// fit; the buffer is untouched then. Null arguments abort.
bool GetProfilePath(const char* fileName, char* buffer, const char* application,
                    size_t bufferSize = kProfilePathMax);

bool CreateDirectory(const char* path);  // mkdir 0755

// --- files and directories (one trailing "/" is ignored) ---------------

void StatToFindData(FileAttribData* record, const struct stat* st);

bool PathExists(const char* path);
bool IsDirectory(const char* path);

bool GetDirectoryPart(std::string& out, const char* path);
bool GetFileNamePart(std::string& out, const char* path);
bool GetParentDirectory(std::string& out, const char* path);
bool GetSearchPattern(std::string& out, const char* path);  // "*.*" becomes "*"
void JoinPath(std::string& out, const char* directory, const char* name);

DIR* OpenDirectory(const char* path);
// Next entry whose name matches the pattern (fnmatch, no flags); null at the end.
struct dirent* ReadDirectory(DIR* directory, const char* pattern);
void CloseDirectory(DIR* directory);

// Moves the plain files of a directory. Every entry is copied before any
// source entry is removed; a failed copy removes what was copied and leaves
// the source as it was. False on any failure.
bool MoveDirectory(const char* source, const char* destination, bool failIfExists);

// --- clipboard bookkeeping ---------------------------------------------

void* GetActiveClipboard();
void SetActiveClipboard(void* clipboard);
bool IsRegisteredClipboardFormat(unsigned int format);  // 0xC000-0xFFFF
bool GetClipboardPendingFlag();
void SetClipboardPendingFlag(bool pending);

// --- libraries ---------------------------------------------------------

void* GetProcAddress(void* library, const char* name);

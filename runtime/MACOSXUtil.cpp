/*
 * Answers Windows-style calls with POSIX ones, from clocks, text conversion and per-user folders
 * to file helpers. The path helpers first drop one trailing slash; some then work on the text
 * alone, while others ask the file system what the path is. MoveDirectory is built from the
 * directory reader, JoinPath and the Linux_ file functions. State shared between calls is errno,
 * which belongs to the calling thread, and two atomics for the clipboard.
 */
#include "MACOSXUtil.h"

#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "LinuxFileUtil.h"
#include "UTF8Codec.h"

namespace {

[[noreturn]] void assertionFailed(const char* text) {
    std::fprintf(stderr, "Assertion failed: %s (MACOSXUtil)\n", text);
    std::abort();
}

// One trailing "/" is ignored by the path checks ("/" itself stays).
std::string withoutTrailingSlash(const char* path) {
    // Null becomes an empty string. One slash goes, so "/a//" gives "/a/", and the size test keeps
    // "/" whole.
    std::string p(path ? path : "");
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The folder exists (made now with 0700 or earlier) as a real directory of
// this user; anything else may have been planted by someone else.
bool ensurePrivateDirectory(const std::string& path) {
    // EEXIST is no failure yet: the checks below decide whether what is there will do.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a directory is refused by the S_ISDIR
    // test.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Keeps the joined path directly inside its folder: a slash or ".." would lead elsewhere, and an
// empty name or "." would mean the folder itself.
bool isPlainName(const char* name) {
    return *name != 0 && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Tries LOGNAME, then the login session, then falls back to "unknown". A name with a slash is
// passed over because the result becomes part of a single folder name.
std::string userName() {
    long max = sysconf(_SC_LOGIN_NAME_MAX);
    if (max <= 0) max = LOGIN_NAME_MAX;
    auto usable = [](const char* s) { return s && *s && std::strchr(s, '/') == nullptr; };
    const char* name = std::getenv("LOGNAME");
    // Cuts an overlong variable to fit the limit, which counts the terminator: a limit of 256
    // keeps up to 255 bytes.
    if (usable(name)) return std::string(name, strnlen(name, static_cast<size_t>(max) - 1));
    name = getlogin();
    if (usable(name)) return std::string(name);
    return "unknown";
}

// Each of the two is atomic by itself, but a reader may see one updated before the other.
std::atomic<void*> g_activeClipboard{nullptr};
std::atomic<bool> g_clipboardPending{false};

}  // namespace

// --- time, threads, errors ---------------------------------------------

uint64_t GetTickCount() {
    // 12 s and 345678 us give 12345. The cast precedes the multiplication so that it is done in 64
    // bits.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// The starting point is arbitrary, so just differences between two results have a meaning.
uint64_t GetMonotonicTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

pthread_t GetCurrentThreadId() { return pthread_self(); }

// Other library calls may change errno, so read it directly after the call that failed.
int GetLastError() { return errno; }

void SetLastError(int code) { errno = code; }

// struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. tm_yday and
// tm_isdst are left as they were; a caller that goes on to mktime must set tm_isdst itself.
void SystemTimeToTm(const SYSTEMTIME* systemTime, struct tm* tm) {
    if (!systemTime || !tm) return;
    tm->tm_year = systemTime->wYear - 1900;
    tm->tm_mon = systemTime->wMonth - 1;
    tm->tm_wday = systemTime->wDayOfWeek;
    tm->tm_mday = systemTime->wDay;
    tm->tm_hour = systemTime->wHour;
    tm->tm_min = systemTime->wMinute;
    tm->tm_sec = systemTime->wSecond;
}

void TmToSystemTime(const struct tm* tm, SYSTEMTIME* systemTime) {
    if (!systemTime || !tm) return;
    systemTime->wYear = static_cast<int16_t>(tm->tm_year + 1900);
    systemTime->wMonth = static_cast<int16_t>(tm->tm_mon + 1);
    systemTime->wDayOfWeek = static_cast<int16_t>(tm->tm_wday);
    systemTime->wDay = static_cast<int16_t>(tm->tm_mday);
    systemTime->wHour = static_cast<int16_t>(tm->tm_hour);
    systemTime->wMinute = static_cast<int16_t>(tm->tm_min);
    systemTime->wSecond = static_cast<int16_t>(tm->tm_sec);
    // struct tm has no fraction of a second, so a round trip loses the milliseconds.
    systemTime->wMilliseconds = 0;
}

// --- character sets ------------------------------------------------------

int MultiByteToWideChar(unsigned int, unsigned int, const char* text, int length, wchar_t* buffer,
                        int bufferSize) {
    if (!text) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // A negative length lifts the bound, and the terminator alone ends the text.
    const size_t avail = length >= 0 ? static_cast<size_t>(length) : SIZE_MAX;
    size_t room = SIZE_MAX;
    if (buffer) {
        // Room is the smaller of length and bufferSize, with -1 leaving bufferSize as the limit:
        // length 5 and size 3 give 3. Negative results become 0, so nothing is written.
        const int count = length == -1 ? INT_MAX : length;
        room = static_cast<size_t>(std::max(0, std::min(count, bufferSize)));
    }
    size_t in = 0, out = 0;
    while (in < avail && s[in] != 0) {
        // Tested before decoding, so a full buffer ends the call normally even if the next bytes
        // are invalid.
        if (buffer && out == room) return static_cast<int>(out);
        uint32_t c = 0;
        const size_t used = utf8::decode(s + in, avail - in, c);
        // Characters converted before the invalid sequence are already in the buffer when -1 is
        // answered.
        if (used == 0) {
            errno = EILSEQ;
            return -1;
        }
        if (buffer) buffer[out] = static_cast<wchar_t>(c);
        ++out;
        in += used;
        if (out > static_cast<size_t>(INT_MAX)) return -1;
    }
    // Room is also capped by length: "abc" with length 3 and a buffer of 10 has room 3, so no
    // terminator is written and the caller must supply one.
    if (buffer && out < room) buffer[out] = 0;
    return static_cast<int>(out);
}

int WideCharToMultiByte(unsigned int, unsigned int, const wchar_t* text, int length, char* buffer,
                        int bufferSize) {
    if (!text) return 0;
    const size_t avail = length >= 0 ? static_cast<size_t>(length) : SIZE_MAX;
    // Without a usable buffer the loop just counts, and the unlimited room keeps the size test out
    // of play.
    const bool fill = buffer && bufferSize > 0;
    const size_t room = fill ? static_cast<size_t>(bufferSize) : SIZE_MAX;
    auto* out = reinterpret_cast<unsigned char*>(buffer);
    size_t in = 0, written = 0;
    while (in < avail && text[in] != 0) {
        const uint32_t c = static_cast<uint32_t>(text[in]);
        if (!utf8::isEncodable(c)) {
            errno = EILSEQ;
            return 0;
        }
        const size_t need = utf8::encodedSize(c);
        // A character is not split: with 3 of 4 bytes used and 2 needed, the call stops and
        // answers 4, with no terminator written.
        if (fill && need > room - written) return static_cast<int>(written) + 1;
        if (fill) utf8::encode(c, out + written);
        written += need;
        ++in;
        // Stops before the plus one in the result could overflow int.
        if (written >= static_cast<size_t>(INT_MAX)) return 0;
    }
    // Text that fills the buffer exactly gets no terminator: "ab" with size 2 answers 3.
    if (fill && written < room) out[written] = 0;
    return static_cast<int>(written) + 1;
}

// --- per-user folders --------------------------------------------------

uint32_t GetTempPath(uint32_t size, char* buffer) {
    if (!buffer) return 0;
    // Emptied up front so that the failures below leave an empty string.
    if (size > 0) buffer[0] = 0;
    const std::string folder = "/var/tmp/zv-" + userName();
    const std::string path = folder + "/";
    // Equality fails too, because the terminator needs a byte: user "ann" gives 16 characters and
    // needs size 17. Testing before the folder is made means a short buffer creates nothing.
    if (path.size() >= size) return 0;
    if (!ensurePrivateDirectory(folder)) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}

bool GetProfilePath(const char* fileName, char* buffer, const char* application, size_t bufferSize) {
    if (!buffer) assertionFailed("strPath != NULL");
    if (!fileName) assertionFailed("strFileName != NULL");
    if (!application) assertionFailed("application != NULL");
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    if (!isPlainName(fileName) || !isPlainName(application)) {
        errno = EINVAL;
        return false;
    }
    // HOME "/home/u", application "app" and file "a.ini" give "/home/u/.app/a.ini".
    const std::string folder = std::string(home) + "/." + application;
    const std::string path = folder + "/" + fileName;
    if (path.size() >= bufferSize) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!ensurePrivateDirectory(folder)) return false;
    // Written last, after the checks have passed, which keeps the buffer untouched on failure.
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// Makes one level; a missing parent or an existing directory answers false.
bool CreateDirectory(const char* path) { return path && mkdir(path, 0755) == 0; }

// --- files and directories --------------------------------------------

namespace {

// Mode bits alone decide, as the host expects: others, else owner, else group.
bool permitted(const struct stat* st, mode_t otherBit, mode_t ownerBit, mode_t groupBit,
               const std::vector<gid_t>& groups) {
    if (st->st_mode & otherBit) return true;
    // For the owner this answer is final: mode 0040 denies the owner reading even as a member of
    // the group, while mode 0004 was already granted above.
    if (st->st_uid == geteuid()) return (st->st_mode & ownerBit) != 0;
    if (st->st_mode & groupBit) {
        for (gid_t g : groups)
            if (g == st->st_gid) return true;
    }
    return false;
}

// Converts to UTC. A time that gmtime_r cannot express becomes an all-zero record.
void toSystemTime(time_t t, SYSTEMTIME* out) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    if (!gmtime_r(&t, &tm)) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    TmToSystemTime(&tm, out);
}

}  // namespace

void StatToFindData(FileAttribData* record, const struct stat* st) {
    if (!record || !st) return;
    std::vector<gid_t> groups;
    // The first call asks for the number of groups, the second fetches them. If the second fails
    // the list is emptied, so no group grants access.
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        groups.resize(static_cast<size_t>(n));
        const int got = getgroups(n, groups.data());
        groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    const bool readable = permitted(st, S_IROTH, S_IRUSR, S_IRGRP, groups);
    const bool writable = permitted(st, S_IWOTH, S_IWUSR, S_IWGRP, groups);
    const bool directory = S_ISDIR(st->st_mode);
    uint32_t attributes;
    // The normal attribute stands alone; otherwise the flags add up, as for a directory without
    // write access: directory plus read-only.
    if (readable && writable && !directory) {
        attributes = kFileAttribNormal;
    } else {
        attributes = directory ? uint32_t{kFileAttribDirectory} : 0u;
        if (!writable) attributes |= kFileAttribReadOnly;
        if (!readable) attributes |= kFileAttribNotReadable;
    }
    record->attributes = attributes;
    toSystemTime(st->st_ctime, &record->creationTime);
    toSystemTime(st->st_atime, &record->lastAccessTime);
    toSystemTime(st->st_mtime, &record->lastWriteTime);
    // A negative size is caught before the cast, which would turn it into a huge number.
    record->size = directory || st->st_size < 0 ? 0 : static_cast<uint64_t>(st->st_size);
}

bool PathExists(const char* path) {
    if (!path) return false;
    struct stat st;
    // stat follows links, so a dangling link counts as absent. Dropping the slash lets "file/"
    // find a plain file, which stat would refuse.
    return stat(withoutTrailingSlash(path).c_str(), &st) == 0;
}

bool IsDirectory(const char* path) {
    if (!path) return false;
    struct stat st;
    return stat(withoutTrailingSlash(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetDirectoryPart(std::string& out, const char* path) {
    if (!path) return false;
    out = withoutTrailingSlash(path);
    // An existing directory is its own answer; otherwise the last component is cut, so "/a/b.txt"
    // gives "/a". Without a slash the result is false, but out already holds the name.
    if (IsDirectory(out.c_str())) return true;
    const size_t slash = out.rfind('/');
    if (slash == std::string::npos) return false;
    // An entry at the top level lies in "/", not in "".
    out.resize(slash == 0 ? 1 : slash);
    return true;
}

bool GetFileNamePart(std::string& out, const char* path) {
    // Cleared before path is read, so path must not point into out.
    out.clear();
    if (!path) return false;
    const std::string p = withoutTrailingSlash(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    const size_t slash = p.rfind('/');
    out = slash == std::string::npos ? p : p.substr(slash + 1);
    return true;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and "/" stays its own parent. A
// bare name answers false.
bool GetParentDirectory(std::string& out, const char* path) {
    out.clear();
    if (!path) return false;
    const std::string p = withoutTrailingSlash(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    out = slash == 0 ? std::string("/") : p.substr(0, slash);
    return true;
}

bool GetSearchPattern(std::string& out, const char* path) {
    out.clear();
    if (!path) return false;
    const std::string p = withoutTrailingSlash(path);
    const size_t slash = p.rfind('/');
    out = slash == std::string::npos ? p : p.substr(slash + 1);
    // fnmatch would demand a dot in the name for "*.*", and so miss a file such as "README".
    if (out == "*.*") out = "*";
    // A bare pattern answers false, yet out still holds it.
    return slash != std::string::npos;
}

// An empty directory yields "/name", and a null argument leaves out as it was. name must not point
// into out, which is overwritten first.
void JoinPath(std::string& out, const char* directory, const char* name) {
    if (!directory || !name) return;
    out = directory;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
}

DIR* OpenDirectory(const char* path) { return path ? opendir(path) : nullptr; }

// The entry belongs to the stream and may be overwritten by the next read, so copy the name to
// keep it. With no flags "*" also matches dot names, including "." and "..". Null stands for a
// read error as well as the end.
struct dirent* ReadDirectory(DIR* directory, const char* pattern) {
    if (!directory) return nullptr;
    while (struct dirent* entry = readdir(directory)) {
        if (!pattern || fnmatch(pattern, entry->d_name, 0) == 0) return entry;
    }
    return nullptr;
}

void CloseDirectory(DIR* directory) {
    if (directory) closedir(directory);
}

bool MoveDirectory(const char* source, const char* destination, bool failIfExists) {
    if (!source || !destination || !IsDirectory(source)) return false;
    // Remembers whether this call made the directory, since the undo steps may remove it just in
    // that case.
    const bool created = Linux_CreateDirectory(destination);
    if (!created && failIfExists) return false;

    std::vector<std::string> names;
    DIR* dir = OpenDirectory(source);
    if (!dir) {
        if (created) Linux_RemoveDirectory(destination);
        return false;
    }
    while (struct dirent* entry = ReadDirectory(dir, "*")) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    CloseDirectory(dir);

    // Copy everything first; the source loses nothing until every copy stands.
    std::vector<std::string> made;  // destination files that did not exist before
    std::string from, to;
    for (const std::string& name : names) {
        JoinPath(from, source, name.c_str());
        JoinPath(to, destination, name.c_str());
        struct stat st;
        // Noted before the copy, so that the undo spares files that were already there; one that
        // was overwritten does not get its old content back.
        const bool existed = lstat(to.c_str(), &st) == 0;
        // Copies regular files alone, so a subdirectory in the source fails here and undoes the
        // move.
        const bool copied = Linux_CopyFile(from.c_str(), to.c_str(), failIfExists);
        // Checked even after a failed copy, which may have left a partial file to remove.
        if (!existed && lstat(to.c_str(), &st) == 0) made.push_back(to);
        if (!copied) {
            // The deletions below may change errno, and the caller needs the copy's error.
            const int error = errno;
            for (const std::string& path : made) Linux_DeleteFile(path.c_str());
            if (created) Linux_RemoveDirectory(destination);
            errno = error;
            return false;
        }
    }
    for (const std::string& name : names) {
        JoinPath(from, source, name.c_str());
        if (!Linux_DeleteFile(from.c_str())) return false;  // both copies remain
    }
    // rmdir refuses a directory that is not empty, so an entry added during the move survives and
    // the result is false.
    return Linux_RemoveDirectory(source);
}

// --- clipboard bookkeeping ---------------------------------------------

void* GetActiveClipboard() { return g_activeClipboard.load(); }

// Stores the bare pointer without owning it; replace it before the object is destroyed, or readers
// get a dangling one.
void SetActiveClipboard(void* clipboard) { g_activeClipboard.store(clipboard); }

bool IsRegisteredClipboardFormat(unsigned int format) { return format >= 0xC000 && format <= 0xFFFF; }

bool GetClipboardPendingFlag() { return g_clipboardPending.load(); }

void SetClipboardPendingFlag(bool pending) { g_clipboardPending.store(pending); }

// --- libraries ---------------------------------------------------------

void* GetProcAddress(void* library, const char* name) {
    // On Linux dlsym takes a null handle as RTLD_DEFAULT and would search the global symbols
    // instead of failing.
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

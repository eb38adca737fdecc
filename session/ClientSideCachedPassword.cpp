/*
 * Stores a blob per host as a file holding a four-byte length in the machine's own byte order,
 * then the bytes, so a 5-byte blob makes a 9-byte file. The public operations turn the session's
 * host name into a path through buildPath, which leaves the choice and making of the folders to
 * the derived class. Failures go to the program monitor as numbered situations. For write and read
 * the first number is also left in the caller's error word, which must be 0 on entry because any
 * other value is taken for a failed path.
 */
#include "ClientSideCachedPassword.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "CS_ProgramMonitor.h"
#include "Session_c.h"
#include "UTL_String.h"

namespace {

// Records the situations of one failed operation and reports them.
void report(int first, bool hasDetail, uint32_t detail, int unexpectedSecond, int otherSecond,
            const std::initializer_list<int>& own) {
    // Without a monitor nothing is recorded; the caller still returns its own failure.
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    if (!monitor) return;
    // Taken before the respondToSituation calls below, which could overwrite it.
    const int err = errno;
    if (hasDetail)
        monitor->respondToSituation(ClientSideCachedPassword::kFlags, ClientSideCachedPassword::kModule,
                                    first, L"%u", detail);
    else
        monitor->respondToSituation(ClientSideCachedPassword::kFlags, ClientSideCachedPassword::kModule,
                                    first);
    // Chooses an optional second situation, which carries errno. Numbers 3012 and 3015 get
    // unexpectedSecond, a number listed in own gets none, and the rest get otherSecond. A null
    // record in write (3015) is thus followed by 14740, while 14734 stands alone.
    bool named = false;
    for (int id : own) named = named || id == first;
    int second = 0;
    if (first == 3012 || first == 3015)
        second = unexpectedSecond;
    else if (!named)
        second = otherSecond;
    if (second != 0)
        monitor->respondToSituation(ClientSideCachedPassword::kFlags, ClientSideCachedPassword::kModule,
                                    second, L"%u", static_cast<uint32_t>(err));
    monitor->respondToSituation(true);
}

// The innermost failure wins: when buildPath has already put 14724 in the word, write's later
// 14737 does not replace it.
void keepFirst(uint32_t* error, int situation) {
    if (error != nullptr && *error == 0) *error = static_cast<uint32_t>(situation);
}

// A null session gives an empty host, which buildPath then refuses. The text is copied while name
// is still alive.
std::wstring hostOf(Session_c* session) {
    if (session == nullptr) return std::wstring();
    const UTL_String name = session->getHostName();
    const wchar_t* host = name.getWideChars();
    return host != nullptr ? std::wstring(host) : std::wstring();
}

// The host's file, never through a symbolic link.
int openFile(const std::string& path, int flags) {
    // O_NOFOLLOW looks at the last path component only. The mode 0600 counts only when O_CREAT
    // makes a new file, so write sets it again on one that already existed.
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A single write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of 0 counts as failure so that the loop cannot spin.
bool writeAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Bytes read, fewer at the file's end; -1 on an error.
ssize_t readAll(int fd, uint8_t* bytes, size_t length) {
    size_t got = 0;
    while (got < length) {
        // Callers compare the total with the length they asked for, which is how a file that ends
        // too early is noticed.
        ssize_t n = ::read(fd, bytes + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool ClientSideCachedPassword::buildPath(const std::wstring& host, std::string& path, bool create,
                                         uint32_t* error) {
    // A slash in the host name would lead into another folder. This refusal leaves the error word
    // at 0, so callers must test the return value as well as the word.
    if (host.empty() || host.find(L'/') != std::wstring::npos) return false;
    int failed = 0;
    try {
        std::string base;
        // The order matters: base is made first, then appendProductFolder lengthens it in place,
        // and the second makeDirectory sees the longer path. With the UNIX store, a home of
        // /home/u and host srv1 give /home/u/.Talvora/srv1.dat when no brander names the folder.
        // Without create no folder is made or checked.
        if (!getBaseDirectory(base, create) || base.empty())
            failed = 14724;
        else if (create && !makeDirectory(base))
            failed = 14725;
        else if (!appendProductFolder(base, create))
            failed = 14722;
        else if (create && !makeDirectory(base))
            failed = 14723;
        if (failed == 0) {
            path = base + "/" + UTL_String(host.c_str()).getChars() + ".dat";
            return true;
        }
    } catch (...) {
        // Exceptions, such as a failed string allocation, become situation 14726 and do not leave
        // this method.
        failed = 14726;
    }
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->respondToSituation(kFlags, kModule, failed, L"%u", static_cast<uint32_t>(errno));
    keepFirst(error, failed);
    return false;
}

bool ClientSideCachedPassword::exists(Session_c* session) {
    uint32_t error = 0;
    std::string path;
    if (!buildPath(hostOf(session), path, false, &error) || error != 0) {
        report(14728, true, error, 14729, 14730, {14728});
        return false;
    }
    // True means the file could be opened for reading; its contents are not looked at. A file that
    // cannot be opened is an ordinary false, with no situation reported.
    int fd = openFile(path, O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool ClientSideCachedPassword::write(Session_c* session, const CachedCredential* record, uint32_t* error) {
    int failed = 0;
    bool hasDetail = false;
    uint32_t detail = 0;
    uint32_t local = 0;
    // Gives buildPath and keepFirst a word to use even when the caller passed null.
    uint32_t* word = error != nullptr ? error : &local;
    std::string path;
    int fd = -1;
    if (record == nullptr) {
        failed = 3015;
    } else if (record->length == 0 || record->bytes == nullptr) {
        // An empty blob is refused before the path is built, so an existing file is left as it
        // was.
        failed = 14734;
    } else if (transformsData()) {
        // No store encodes its data; the hook fails.
        failed = 14736;
        hasDetail = true;
    } else if (!buildPath(hostOf(session), path, true, word) || *word != 0) {
        failed = 14737;
        hasDetail = true;
        detail = *word;
    } else if ((fd = openFile(path, O_RDWR | O_CREAT | O_TRUNC)) < 0) {
        failed = 14735;
        hasDetail = true;
        detail = *word;
    } else {
        // A file made earlier by a looser client loses its other readers.
        ::fchmod(fd, 0600);
        // The length goes first because read needs it to size its buffer. Changing its width or
        // byte order would make existing files unreadable.
        const uint32_t length = record->length;
        if (!writeAll(fd, reinterpret_cast<const uint8_t*>(&length), 4)) {
            failed = 14739;
            hasDetail = true;
            detail = 1;
        } else if (!writeAll(fd, record->bytes, record->length)) {
            failed = 14738;
            hasDetail = true;
            detail = 1;
        }
        ::close(fd);
    }
    if (failed == 0) return true;
    report(failed, hasDetail, detail, 14740, 14741, {14734, 14735, 14736, 14737, 14738, 14739});
    keepFirst(word, failed);
    return false;
}

bool ClientSideCachedPassword::read(Session_c* session, CachedCredential* record, uint32_t* error) {
    if (record == nullptr) {
        report(3015, false, 0, 14720, 14721, {});
        keepFirst(error, 3015);
        return false;
    }
    // The old buffer is released through this store, so record must hold null or memory from its
    // allocateBuffer. The record is emptied before anything can fail, so a failed read leaves it
    // with length 0 and null bytes.
    if (record->bytes != nullptr) freeBuffer(record->bytes);
    record->bytes = nullptr;
    record->length = 0;
    int failed = 0;
    bool hasDetail = true;
    uint32_t detail = 0;
    uint32_t local = 0;
    uint32_t* word = error != nullptr ? error : &local;
    std::string path;
    int fd = -1;
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    struct stat st {};
    // Passes create as true, so even a read makes the two folders when they are absent and has
    // makeDirectory check them.
    if (!buildPath(hostOf(session), path, true, word) || *word != 0) {
        failed = 14716;
        detail = *word;
    } else if ((fd = openFile(path, O_RDONLY)) < 0) {
        failed = 14717;
        detail = *word;
    } else if (readAll(fd, reinterpret_cast<uint8_t*>(&length), 4) != 4) {
        failed = 14719;
        detail = 1;
    } else if (fstat(fd, &st) != 0 || static_cast<uint64_t>(length) + 4 > static_cast<uint64_t>(st.st_size) ||
               length > kMaxStoredLength) {
        // A length the file cannot back is refused before anything is allocated.
        failed = 14718;
        // The sum is formed in 64 bits: in 32 bits a stored length of 0xFFFFFFFF plus 4 would wrap
        // to 3 and pass. Extra bytes after the blob are accepted.
        detail = 1;
    } else if (length > 0 && (buffer = allocateBuffer(length)) == nullptr) {
        failed = 14714;
        hasDetail = false;
    } else if (length > 0 && readAll(fd, buffer, length) != static_cast<ssize_t>(length)) {
        failed = 14718;
        detail = 1;
    } else if (transformsData()) {
        failed = 14715;
        detail = 0;
    }
    if (fd >= 0) ::close(fd);
    if (failed == 0) {
        // Ownership of the buffer passes to the caller, who gives it back through freeBuffer. A
        // stored length of 0 succeeds with null bytes.
        record->length = length;
        record->bytes = buffer;
        return true;
    }
    // The buffer is still null when the failure came before the allocation, so freeBuffer has to
    // accept null.
    freeBuffer(buffer);
    report(failed, hasDetail, detail, 14720, 14721, {14714, 14715, 14716, 14717, 14718, 14719});
    keepFirst(word, failed);
    return false;
}

// Fails only when the path cannot be built; a file that does not exist counts as removed.
bool ClientSideCachedPassword::remove(Session_c* session) {
    uint32_t error = 0;
    std::string path;
    if (!buildPath(hostOf(session), path, false, &error) || error != 0) {
        report(14753, true, error, 14754, 14755, {14753});
        return false;
    }
    ::unlink(path.c_str());
    return true;
}

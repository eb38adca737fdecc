/*
 * Copies, deletes and makes files and directories with plain POSIX calls, answering false on
 * failure. A copy checks the source first, opens the destination without emptying it, proves it to
 * be a different regular file, and then truncates it and moves the data block by block. The
 * cleanup on the way out preserves errno from the step that failed.
 */
#include "LinuxFileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr size_t kCopyBlock = 32000;

// Closes without letting close() overwrite the error that made us give up.
void closeKeepingError(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

// write() may accept fewer bytes than offered, so the loop goes on from there: 32000 offered and
// 20000 taken leaves 12000 for the next turn.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool Linux_CopyFile(const char* source, const char* destination, bool failIfExists) {
    if (!source || !destination) {
        errno = EINVAL;
        return false;
    }
    // Non-blocking open so a FIFO in place of the file cannot hang the copy.
    const int in = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat from;
    if (fstat(in, &from) != 0) {
        closeKeepingError(in);
        return false;
    }
    if (!S_ISREG(from.st_mode)) {
        close(in);
        // Set after close(), which could otherwise replace it.
        errno = S_ISDIR(from.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);

    // Truncation waits until the destination is known to be another file.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (failIfExists) flags |= O_EXCL;
    // The mode counts just when this call creates the file, and the umask still trims it: 0666
    // under umask 022 gives 0644. An existing file keeps its own bits.
    const int out = open(destination, flags, from.st_mode & 0777);
    if (out < 0) {
        closeKeepingError(in);
        return false;
    }
    struct stat to;
    if (fstat(out, &to) != 0) {
        closeKeepingError(in);
        closeKeepingError(out);
        return false;
    }
    // Equal device and inode mean one file reached by two names, such as a hard link; truncating
    // it would destroy the data before it is read.
    if (!S_ISREG(to.st_mode) || (to.st_dev == from.st_dev && to.st_ino == from.st_ino)) {
        close(in);
        close(out);
        errno = EINVAL;
        return false;
    }
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
    if (ftruncate(out, 0) != 0) {
        closeKeepingError(in);
        closeKeepingError(out);
        return false;
    }

    std::vector<char> block(kCopyBlock);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, block.data(), block.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (!writeAll(out, block.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    closeKeepingError(in);
    if (!ok) {
        closeKeepingError(out);
        return false;
    }
    // A deferred write error (full disk, network file system) shows up here.
    return close(out) == 0;
}

bool Linux_DeleteFile(const char* path) { return path && unlink(path) == 0; }

bool Linux_CreateDirectory(const char* path) { return path && mkdir(path, 0755) == 0; }

bool Linux_RemoveDirectory(const char* path) { return path && rmdir(path) == 0; }

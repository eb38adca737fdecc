/*
 * Creates the files print jobs are written to and chooses their names. Every creation goes through
 * createExclusive, so an existing file is never opened: replaceExclusive unlinks the old one
 * first, while createUnique moves on to a numbered name. Callers own the returned descriptor.
 */
#include "printing/PrintFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace printfiles {

namespace {

constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxNumbered = 9999;

int createExclusive(const std::string& path, int& error) {
    int fd;
    do {
        fd = ::open(path.c_str(), kCreateFlags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) error = errno;
    return fd;
}

// Each pass searches from the start again, since a removal can bring two dots together; "a..b.pdf"
// becomes "ab.pdf" and "..." becomes ".", which usable then refuses.
std::string withoutDotDot(std::string name) {
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..")) name.erase(at, 2);
    return name;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool usable(const std::string& name) { return !name.empty() && name != "." && isPlainName(name); }

}  // namespace

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ensureFolder(const std::string& path, std::string& folder) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // EEXIST from mkdir only says that something has the name, so stat confirms it is a directory.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    folder = path;
    return true;
}

int replaceExclusive(const std::string& path, int& error) {
    // unlink never follows a link: a link planted under the name is removed, not its target.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        return -1;
    }
    return createExclusive(path, error);
}

std::string saveName(const std::string& target, const std::string& jobId) {
    std::string name = withoutDotDot(baseName(target));
    if (usable(name)) return name;
    name = withoutDotDot(baseName(jobId));
    if (usable(name)) return name + ".pdf";
    return "print job.pdf";
}

int createUnique(const std::string& folder, const std::string& name, std::string& path, int& error) {
    size_t dot = name.rfind('.');
    // A leading dot starts no extension: ".profile" is numbered ".profile (1)", "a.tar.gz" becomes
    // "a.tar (1).gz".
    if (dot == 0 || dot == std::string::npos) dot = name.size();
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    for (int i = 0; i <= kMaxNumbered; ++i) {
        std::string candidate =
            folder + "/" + (i == 0 ? name : stem + " (" + std::to_string(i) + ")" + extension);
        int fd = createExclusive(candidate, error);
        if (fd >= 0) {
            path = candidate;
            return fd;
        }
        // Only a taken name is worth another number; after the last one, error stays EEXIST.
        if (error != EEXIST) return -1;
    }
    return -1;
}

}  // namespace printfiles

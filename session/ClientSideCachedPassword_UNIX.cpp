/*
 * Supplies the memory and folder steps that the base store calls, using the HOME variable and a
 * hidden product folder inside it. The base class asks for the home folder, has it checked,
 * appends the product folder and has that checked too.
 */
#include "ClientSideCachedPassword_UNIX.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <thread>

#include "CS_ProgramMonitor.h"
#include "TimeScale.h"
#include "ZEpbr.h"

namespace {
constexpr int kProductFolderString = 24;
}

std::string productFolderName(bool* hadBrander) {
    ZEpbr* brander = ZEpbr::peekInstance();
    if (hadBrander != nullptr) *hadBrander = brander != nullptr;
    // A missing brander, a null string and an empty string all lead to the fallback name;
    // hadBrander tells only whether the instance existed.
    const char* name = brander != nullptr ? brander->getString(kProductFolderString) : nullptr;
    if (name == nullptr || *name == '\0') return "Talvora";
    return name;
}

uint8_t* ClientSideCachedPassword_UNIX::allocateBuffer(uint32_t count) {
    // Must stay an array new to match the delete[] in freeBuffer. A count of 0 still gets one
    // byte.
    uint8_t* bytes = new (std::nothrow) uint8_t[count == 0 ? 1 : count];
    if (bytes == nullptr) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
            monitor->respondToSituation(kFlags, kModule, 14701, L"%u", static_cast<uint32_t>(ENOMEM));
    }
    return bytes;
}

void ClientSideCachedPassword_UNIX::freeBuffer(uint8_t* bytes) { delete[] bytes; }

bool ClientSideCachedPassword_UNIX::getBaseDirectory(std::string& path, bool) {
    const char* home = std::getenv("HOME");
    // An unset HOME still returns true here; buildPath turns the empty path into situation 14724.
    path = home != nullptr ? home : "";
    return true;
}

bool ClientSideCachedPassword_UNIX::makeDirectory(const std::string& path) {
    // An existing entry is no failure yet; the checks below decide whether it will do.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat describes a link itself, where stat would hide it.
    if (::lstat(path.c_str(), &st) != 0) return false;
    // A linked home folder is followed; a link in place of the product folder never is.
    const char* home = std::getenv("HOME");
    // For the home folder, stat refills st with the link's target, so the type and owner checks
    // below apply to the target.
    if (S_ISLNK(st.st_mode) && (home == nullptr || path != home || ::stat(path.c_str(), &st) != 0))
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        // The calls above succeeded and left no fitting errno, which buildPath reports as its
        // detail.
        errno = EACCES;
        return false;
    }
    return true;
}

bool ClientSideCachedPassword_UNIX::appendProductFolder(std::string& path, bool) {
    // The calling thread waits here whenever a path gets this far, for lookups as well as writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(veltrane::TimeScale::scaled(20)));
    bool hadBrander = false;
    const std::string name = productFolderName(&hadBrander);
    // A missing brander is reported but is not a failure, as the fallback name is used.
    if (!hadBrander) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
            monitor->respondToSituation(kFlags, kModule, 14702, L"%u", static_cast<uint32_t>(errno));
    }
    path += "/." + name;
    return true;
}

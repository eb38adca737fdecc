// Client paths from arbitrary wide text: whatever the text, a local path is
// either refused or lies inside its drive's folder, with every step that
// exists resolving inside it.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drives/ClientDriveTable.h"

namespace {

// g_home is the path as built and g_realHome the same folder with links resolved. Both are kept
// because resolved paths can only be compared with a resolved folder, for instance when the
// temporary folder is itself reached through a link.
std::string g_base, g_home, g_realHome;

void removeBase() {
    const std::string command = "rm -rf '" + g_base + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_base.c_str());
}

// A bare prefix match is not enough: "/t/home2" begins with "/t/home" but is a different folder,
// so the next character must be a slash unless the paths are equal. The size test comes first so
// that the index is within the path.
bool inside(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

[[noreturn]] void fail(const char* what, const std::string& local) {
    std::fprintf(stderr, "%s: %s\n", what, local.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/zv-drivepath-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string base = made;
    g_base = base;
    // Registered only after g_base is set, since the handler reads it. std::abort does not run
    // exit handlers, so a failed check leaves the folder in place.
    std::atexit(&removeBase);
    g_home = base + "/home";
    mkdir(g_home.c_str(), 0755);
    mkdir((base + "/outside").c_str(), 0755);
    mkdir((g_home + "/Docs").c_str(), 0755);
    // This link leaves the home folder while "in" stays within it, so the resolver meets both
    // kinds.
    symlink((base + "/outside").c_str(), (g_home + "/out").c_str());
    symlink((g_home + "/Docs").c_str(), (g_home + "/in").c_str());
    symlink("../outside/x", (g_home + "/Docs/up").c_str());
    // lstat finds this link although realpath fails on it, so a path accepted with it as its last
    // existing step is reported below.
    symlink("missing", (g_home + "/dangling").c_str());
    char real[PATH_MAX];
    if (realpath(g_home.c_str(), real) == nullptr) std::abort();
    g_realHome = real;
    ClientDriveTable& table = ClientDriveTable::resetEmpty();
    table.addDrive(2, g_home, L"Client Home", L"NTFS", 1, 19);
    table.addDrive(3, std::string(), L"Client Root", L"NTFS", 1, 19);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // Two bytes a character: letters, separators and dots come up often, and
    // the high bytes reach surrogates and characters above U+FFFF.
    std::vector<wchar_t> text;
    // An odd last byte is dropped. The bytes 43 00 (hex) give "C" and 3D D8 give the surrogate
    // D83D, while a high byte of FF selects the range 10000 to 1FF00, so 01 FF gives 10100. Zero
    // becomes a slash, as it would otherwise end the text early.
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t c = data[i] | (static_cast<uint32_t>(data[i + 1]) << 8);
        if (data[i + 1] == 0xFF) c = 0x10000 + (data[i] << 8);
        if (c == 0) c = '/';
        text.push_back(static_cast<wchar_t>(c));
    }
    text.push_back(0);
    const ClientDriveTable& table = ClientDriveTable::instance();
    std::string local;
    if (table.resolve(text.data(), local) != ClientDriveTable::Resolution::Ok) {
        if (!local.empty()) fail("a refused path left a local path", local);
        return 0;
    }
    if (local.empty() || local[0] != '/') fail("not an absolute path", local);
    // The search finds ".." between two slashes; a final "/.." has no slash after it and needs its
    // own test. Names that merely begin with two dots pass.
    if (local.find("/../") != std::string::npos ||
        (local.size() >= 3 && local.compare(local.size() - 3, 3, "/..") == 0))
        fail("a .. component", local);
    const bool home = text[0] == L'C' || text[0] == L'c';
    if (!home) return 0;  // the root drive holds every absolute path
    // This compares text only and cannot see links, which is why the walk below follows.
    if (!inside(local, g_home)) fail("outside the home folder", local);
    // The longest existing prefix must resolve inside the home folder.
    std::string prefix = local;
    char real[PATH_MAX];
    // The path may name something not yet created, so steps are cut from the end until one exists:
    // for Docs/new/x with no "new", the walk stops at Docs. Links in the steps above that one are
    // covered too, because realpath resolves the whole prefix.
    for (;;) {
        struct stat st;
        // lstat rather than stat, so that a link with a missing target counts as existing instead
        // of being passed over.
        if (lstat(prefix.c_str(), &st) == 0) {
            if (realpath(prefix.c_str(), real) == nullptr) fail("an existing step does not resolve", local);
            if (!inside(real, g_realHome)) fail("resolves outside the home folder", local);
            break;
        }
        const size_t slash = prefix.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        prefix.resize(slash);
    }
    return 0;
}

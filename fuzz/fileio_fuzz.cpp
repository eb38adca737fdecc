// The drive component fed arbitrary request bytes: the first byte picks the
// request, the rest are its arguments. Its only drive is a temporary home
// folder holding a link to a folder outside it; a canary file out there must
// keep its text and mode whatever the requests do, and nothing may crash.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "ByteArrayInputStream.h"
#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"
#include "FuzzInputChannel.h"
#include "drives/ClientDriveTable.h"
#include "drives/FileIOClient.h"
#include "drives/LinuxFileIOClient.h"

namespace {

std::string g_base, g_home, g_outside, g_canary;
const char* const kCanaryText = "canary\n";

void writeFile(const std::string& path, const char* text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empties a folder whatever modes the requests left on it.
void emptyFolder(const std::string& folder) {
    chmod(folder.c_str(), 0700);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::set<std::string> names;
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            emptyFolder(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
}

void seedHome() {
    emptyFolder(g_home);
    chmod(g_home.c_str(), 0755);
    mkdir((g_home + "/Docs").c_str(), 0755);
    writeFile(g_home + "/Docs/a.txt", "0123456789");
    symlink(g_outside.c_str(), (g_home + "/out").c_str());
    symlink(g_canary.c_str(), (g_home + "/link").c_str());
}

void removeBase() {
    emptyFolder(g_base);
    rmdir(g_base.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CS_ProgramMonitor::init(0, 0);
    char pattern[] = "/tmp/zv-fileio-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    g_base = made;
    g_home = g_base + "/home";
    g_outside = g_base + "/outside";
    g_canary = g_outside + "/canary.txt";
    std::atexit(&removeBase);
    mkdir(g_home.c_str(), 0755);
    mkdir(g_outside.c_str(), 0755);
    writeFile(g_canary, kCanaryText);
    chmod(g_canary.c_str(), 0644);
    // No request may make a file so large that copying it takes the run's time.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64u << 20, 64u << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    ClientDriveTable::resetEmpty().addDrive(2, g_home, L"Client Home", L"NTFS", 1, 19);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    seedHome();
    FileIOClientInstantiator classObject;
    CS_RCPtr<CS_Component*> component(dynamic_cast<CS_Component*>(classObject.newInstance()));
    auto* drive = dynamic_cast<FileIOClient*>(component.get());
    CS_RCPtr<zvtest::FuzzInputChannel*> channel(new zvtest::FuzzInputChannel());
    ByteArrayInputStream input(data + 1, static_cast<int32_t>(size - 1));
    channel->initialize(CS_RCPtr<CS_ComponentNode*>(), &input);
    // Several requests in a row: a handle one opens, the next may use.
    for (int step = 0; step < 8 && channel->available() > 0; ++step) {
        const CS_RequestId id = step == 0 ? data[0] % 56 : channel->readByte() % 56;
        drive->processRequest(id, CS_RCPtr<CS_Channel*>(channel.get()));
    }
    auto& backEnd = dynamic_cast<LinuxFileIOClient&>(drive->backEnd());
    const std::set<int> open = backEnd.openHandles();
    for (int fd : open) backEnd.CloseHandle(fd);
    channel->release();
    component = nullptr;
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) monitor->threadDetach();

    struct stat st;
    if (stat(g_canary.c_str(), &st) != 0 || st.st_mode != (S_IFREG | 0644) ||
        readFile(g_canary) != kCanaryText) {
        std::fprintf(stderr, "the canary outside the drive was touched\n");
        std::abort();
    }
    return 0;
}

/*
 * Supplies the Linux side of the client log: where the log folder lies, how directories are made
 * and the system block of the header. createDirectories chooses between the home folder and the
 * shared fallback and passes the result to the base class through setFolder.
 * writeSystemInformation writes to the base's stream and does nothing while no file is open.
 */
#include "ClientLogFile_LINUX.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"

ClientLogFile_LINUX::ClientLogFile_LINUX() = default;

ClientLogFile_LINUX::~ClientLogFile_LINUX() = default;

bool ClientLogFile_LINUX::makeDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// The fallback lives in a folder every user can write to: whoever makes the name
// first owns it, so a folder planted by someone else, or a link, is refused.
bool ClientLogFile_LINUX::makePrivateDirectory(const std::string& path) {
    // An existing name passes this step, since an earlier run of the same user leaves the folder
    // behind; the checks below decide whether it may be used.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat looks at the name itself, so a link to a directory fails S_ISDIR; stat would follow
    // it.
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // Mode 0755 leaves 0055 after the mask and is tightened to 0700; mode 0700 leaves 0 and needs
    // no chmod.
    if ((st.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

bool ClientLogFile_LINUX::createDirectories() {
    const char* home = std::getenv("HOME");
    std::string folder;
    bool made;
    if (home != nullptr && home[0] != 0) {
        std::string product = std::string(home) + "/." + kProductName;
        folder = product + "/Logs";
        // mkdir makes one level at a time, so the product folder has to come before "Logs".
        made = makeDirectory(product) && makeDirectory(folder);
    } else {
        folder = std::string(kFallbackRoot) + "/Logs";
        made = makePrivateDirectory(kFallbackRoot) && makePrivateDirectory(folder);
    }
    if (!made) {
        setFolder(std::string());
        try {
            CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
            if (CS_ProgramMonitor* m = monitor.get()) {
                m->message(0x40000004u, CS_MODULE_FRAMEWORK,
                           L"An error occurred while creating the directories for client logging.");
                m->flush();
            }
        } catch (...) {
        }
        return false;
    }
    setFolder(folder);
    // The result is not needed for success: the log can be written without "Old", which takes
    // finished files later.
    makeDirectory(folder + "/Old");
    return true;
}

void ClientLogFile_LINUX::writeSystemInformation() {
    std::ofstream* out = stream();
    if (out == nullptr) return;
    *out << "System Information\n";
    // fgets keeps the line end of the output. If the command gives nothing, the header goes on
    // without this line.
    if (FILE* p = popen("uname -a", "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, p) != nullptr) *out << line;
        pclose(p);
    }
    *out << "\n";
}

int ClientLogFile_LINUX::getThreadId() { return 0; }

/*
 * Deletes expired log files in one folder during a single pass of run. A null folder, or one whose
 * name fails to convert, makes the pass do nothing.
 */
#include "ClientLogCleaner.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "UTL_String.h"

ClientLogCleaner::ClientLogCleaner(const wchar_t* folder, int keepDays)
    : hasFolder_(folder != nullptr), keepDays_(keepDays) {
    if (folder != nullptr) {
        try {
            folder_ = UTL_String(folder).getChars();
        } catch (...) {
            hasFolder_ = false;
        }
    }
}

// Joins here because run uses members that are gone once the base destructor starts.
ClientLogCleaner::~ClientLogCleaner() {
    requestStop();
    join();
}

// With keepDays 7, a file aged exactly 604800 seconds stays and one second more expires it.
bool ClientLogCleaner::isExpired(time_t now, time_t modified, int keepDays) {
    double age = static_cast<double>(now - modified) / 86400.0;
    return age > static_cast<double>(static_cast<unsigned>(keepDays));
}

void ClientLogCleaner::run() {
    if (!hasFolder_) return;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (std::strstr(entry->d_name, ".log") == nullptr) continue;
        std::string path = folder_ + "/" + entry->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        if (isExpired(time(nullptr), st.st_mtime, keepDays_)) unlink(path.c_str());
    }
    closedir(dir);
}

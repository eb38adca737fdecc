/*
 * Points HOME and the drive table's volumes folder into a new directory tree, then resets the
 * client drives' process state. A test works through the paths and static file helpers offered
 * here and can check the canary afterwards to see whether an operation changed something outside
 * the two folders. HOME and the volumes override belong to the whole process, and no earlier
 * override is remembered, so two environments must not overlap.
 */
#pragma once

// Header-only: a temporary home folder, a temporary volumes folder and a
// canary file outside both, with the client drives' process state made anew
// for the test and forgotten after it.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "drives/ClientDriveTable.h"
#include "drives/LinuxFileIOClient.h"

namespace zvtest {

class DriveTestEnvironment {
public:
    static constexpr const char* kCanaryText = "canary: must stay as it is\n";

    // withHome false: HOME is unset for the test.
    explicit DriveTestEnvironment(bool withHome = true) {
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zv-drives-XXXXXX";
        const char* made = mkdtemp(pattern);
        base_ = made != nullptr ? made : "/tmp";
        home_ = base_ + "/home";
        volumes_ = base_ + "/volumes";
        outside_ = base_ + "/outside";
        mkdir(home_.c_str(), 0755);
        mkdir(volumes_.c_str(), 0755);
        mkdir(outside_.c_str(), 0755);
        canary_ = outside_ + "/canary.txt";
        write(canary_, kCanaryText);
        const char* old = std::getenv("HOME");
        hadHome_ = old != nullptr;
        // Copied before HOME is changed, since setenv can invalidate the pointer that getenv
        // returned.
        if (hadHome_) oldHome_ = old;
        if (withHome) {
            setenv("HOME", home_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        ClientDriveTable::setVolumesFolderOverride(volumes_);
        LinuxFileIOClient::resetProcessState();
    }
    ~DriveTestEnvironment() {
        LinuxFileIOClient::resetProcessState();
        ClientDriveTable::setVolumesFolderOverride(std::string());
        if (hadHome_) {
            setenv("HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        std::system(("chmod -R u+rwx '" + base_ + "' 2>/dev/null; rm -rf '" + base_ + "'").c_str());
    }
    DriveTestEnvironment(const DriveTestEnvironment&) = delete;
    DriveTestEnvironment& operator=(const DriveTestEnvironment&) = delete;

    const std::string& home() const { return home_; }
    const std::string& volumes() const { return volumes_; }
    const std::string& outside() const { return outside_; }
    const std::string& canary() const { return canary_; }

    // The canary holds its text and was not read or changed since it was made.
    bool canaryUntouched() const {
        struct stat st;
        if (stat(canary_.c_str(), &st) != 0) return false;
        // The mode must be exactly that of a regular file with 0644, as write sets it, so a chmod
        // alone fails the check even when the text is intact.
        return read(canary_) == kCanaryText && st.st_mode == (S_IFREG | 0644);
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        // Sets the mode whatever the umask is; canaryUntouched relies on this exact value.
        chmod(path.c_str(), 0644);
    }
    // A file that cannot be opened reads as empty text; use exists to tell it from an empty file.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static bool exists(const std::string& path) {
        struct stat st;
        // lstat does not follow links, so a symlink whose target is missing still counts as
        // existing.
        return lstat(path.c_str(), &st) == 0;
    }

private:
    std::string base_;
    std::string home_;
    std::string volumes_;
    std::string outside_;
    std::string canary_;
    std::string oldHome_;
    // Tells an unset HOME from an empty one, so the destructor knows whether to set or unset it.
    bool hadHome_ = false;
};

}  // namespace zvtest

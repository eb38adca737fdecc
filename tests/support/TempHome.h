/*
 * Points HOME at a fresh folder under /tmp for the object's lifetime, then restores the old value
 * and deletes the folder.
 */
#pragma once

// Header-only: a temporary home folder for one test.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace zvtest {

class TempHome {
public:
    TempHome() {
        char pattern[] = "/tmp/zv-home-XXXXXX";
        const char* made = mkdtemp(pattern);
        // mkdtemp fills in the pattern in place, so the name is copied out of the local array. On
        // failure the path stays empty and the destructor deletes nothing.
        path_ = made != nullptr ? made : "";
        const char* old = std::getenv("HOME");
        hadHome_ = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (hadHome_) oldHome_ = old;
        setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (hadHome_) {
            setenv("HOME", oldHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    // A copy would restore HOME and delete the folder a second time.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& path() const { return path_; }
    std::string logs() const { return path_ + "/.Talvora/Logs"; }

    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    std::string oldHome_;
    bool hadHome_ = false;
};

}  // namespace zvtest

/*
 * Replaces the print commands with shell scripts and reads back what they recorded. The
 * constructor makes a temporary folder with the scripts in bin and their records in rec, then puts
 * bin first on PATH. The scripts and this class share nothing but files: a setter writes a small
 * settings file that a script looks up on each run, and calls() parses what the runs left behind.
 * reset() deletes the records and settings but keeps the scripts.
 */
#include "FakePrintPrograms.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zvtest {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void removeFolderContents(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // unlink removes files but not folders, which is enough for the flat rec folder.
        if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

namespace {

// The instance may be made during another file's static initialisation.
std::string& removeAtExit() {
    // Never deleted, so the exit handler can still read it whatever the order in which static
    // objects are destroyed.
    static std::string* folder = new std::string();
    return *folder;
}

void removeFakeFolder() {
    if (!removeAtExit().empty()) std::system(("rm -rf '" + removeAtExit() + "'").c_str());
}

}  // namespace

FakePrintPrograms& FakePrintPrograms::instance() {
    static FakePrintPrograms* programs = new FakePrintPrograms();
    return *programs;
}

FakePrintPrograms::FakePrintPrograms() {
    char pattern[] = "/tmp/zv-fakeprint-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // If mkdtemp fails, /tmp itself serves as the folder. It is then not registered for removal,
    // so the exit handler's rm -rf never runs on it.
    m_folder = made != nullptr ? made : "/tmp";
    if (made != nullptr) {
        removeAtExit() = m_folder;
        std::atexit(&removeFakeFolder);
    }
    ::mkdir((m_folder + "/bin").c_str(), 0700);
    ::mkdir((m_folder + "/rec").c_str(), 0700);
    writeScript("lpr", true);
    writeScript("lp", true);
    writeScript("xdg-open", false);
    const std::string userDir = m_folder + "/bin/xdg-user-dir";
    // The script fails with status 1 when the download file is missing or empty. Otherwise it
    // prints the file, and echo adds the newline that setDownloadFolder leaves out.
    writeFile(userDir, "#!/bin/sh\nd='" + m_folder +
                           "'\n[ -s \"$d/download\" ] || exit 1\ncat \"$d/download\"\necho\n");
    ::chmod(userDir.c_str(), 0700);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind the fakes because the scripts themselves need cat and sleep.
    std::string newPath = m_folder + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin");
    ::setenv("PATH", newPath.c_str(), 1);
}

FakePrintPrograms::~FakePrintPrograms() = default;

void FakePrintPrograms::writeScript(const std::string& program, bool readsInput) {
    // Each call leaves <program>.<pid>.args (NUL-separated) and .in, and a line in "calls".
    std::string script =
        "#!/bin/sh\nd='" + m_folder + "'\nr=\"$d/rec/" + program +
        ".$$\"\n: > \"$r.args\"\nfor a in \"$@\"; do printf '%s\\000' \"$a\" >> \"$r.args\"; done\n";
    // cat reads to the end of input, so a run lasts until the caller closes its end of the pipe.
    // With the .noread file present no .in file is made, and calls() gives an empty input.
    if (readsInput) script += "[ -f \"$d/" + program + ".noread\" ] || cat > \"$r.in\"\n";
    // The line is added after the arguments and input are complete, so calls() does not list a
    // half-written record. The sleep comes later still, so a call is already visible while its
    // program is running.
    script += "echo \"" + program + ".$$\" >> \"$d/rec/calls\"\n";
    script += "[ -f \"$d/" + program + ".sleep\" ] && sleep \"$(cat \"$d/" + program + ".sleep\")\"\n";
    script +=
        "s=0\n[ -f \"$d/" + program + ".status\" ] && s=$(cat \"$d/" + program + ".status\")\nexit $s\n";
    const std::string path = m_folder + "/bin/" + program;
    writeFile(path, script);
    ::chmod(path.c_str(), 0700);
}

void FakePrintPrograms::reset() {
    removeFolderContents(m_folder + "/rec");
    for (const char* program : {"lpr", "lp", "xdg-open"}) {
        // A setting that was not made has no file; the failed unlink is ignored.
        for (const char* setting : {".status", ".noread", ".sleep"})
            ::unlink((m_folder + "/" + program + setting).c_str());
    }
    ::unlink((m_folder + "/download").c_str());
}

std::vector<FakePrintPrograms::Call> FakePrintPrograms::calls() const {
    std::vector<Call> out;
    std::istringstream lines(readFile(m_folder + "/rec/calls"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        Call call;
        // Cuts off the process id: "xdg-open.4711" gives "xdg-open".
        call.program = line.substr(0, line.rfind('.'));
        const std::string base = m_folder + "/rec/" + line;
        const std::string args = readFile(base + ".args");
        size_t start = 0;
        // Each argument ends with a NUL, so spaces, newlines and empty arguments survive. For
        // "-P", NUL, "x", NUL the ends are found at 2 and 4, giving "-P" and "x"; the search from
        // 5 then finds nothing.
        for (size_t end = args.find('\0'); end != std::string::npos; end = args.find('\0', start)) {
            call.args.push_back(args.substr(start, end - start));
            start = end + 1;
        }
        call.input = readFile(base + ".in");
        out.push_back(call);
    }
    return out;
}

std::vector<FakePrintPrograms::Call> FakePrintPrograms::calls(const std::string& program) const {
    std::vector<Call> all = calls();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Call& c) { return c.program != program; }),
              all.end());
    return all;
}

void FakePrintPrograms::setExitStatus(const std::string& program, int status) {
    writeFile(m_folder + "/" + program + ".status", std::to_string(status) + "\n");
}

void FakePrintPrograms::setIgnoresInput(const std::string& program) {
    writeFile(m_folder + "/" + program + ".noread", "");
}

void FakePrintPrograms::setSleep(const std::string& program, int seconds) {
    writeFile(m_folder + "/" + program + ".sleep", std::to_string(seconds) + "\n");
}

void FakePrintPrograms::setDownloadFolder(const std::string& folder) {
    if (folder.empty()) {
        ::unlink((m_folder + "/download").c_str());
    } else {
        writeFile(m_folder + "/download", folder);
    }
}

}  // namespace zvtest

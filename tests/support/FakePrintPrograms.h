#pragma once

#include <string>
#include <vector>

namespace zvtest {

// Stand-ins for the desktop's print commands ("lpr", "lp", "xdg-open",
// "xdg-user-dir"): shell scripts in a folder of their own, put first on PATH,
// that record each call's arguments and standard input. One per test process,
// made before any thread starts (PATH is changed once).
class FakePrintPrograms {
public:
    struct Call {
        std::string program;
        std::vector<std::string> args;  // without the program name
        std::string input;              // standard input (lpr and lp only)
    };

    static FakePrintPrograms& instance();

    // Forgets the calls, the exit statuses and the download folder.
    void reset();
    std::vector<Call> calls() const;
    std::vector<Call> calls(const std::string& program) const;
    // The program's next runs exit with this status.
    void setExitStatus(const std::string& program, int status);
    // The program's next runs exit without reading their input.
    void setIgnoresInput(const std::string& program);
    // The program's next runs stay this long after recording their call.
    void setSleep(const std::string& program, int seconds);
    // What the fake "xdg-user-dir DOWNLOAD" prints; empty: it fails.
    void setDownloadFolder(const std::string& folder);
    const std::string& folder() const { return m_folder; }

private:
    FakePrintPrograms();
    ~FakePrintPrograms();
    void writeScript(const std::string& program, bool readsInput);

    std::string m_folder;
};

}  // namespace zvtest

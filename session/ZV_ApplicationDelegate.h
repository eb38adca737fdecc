#pragma once

#include <memory>
#include <string>
#include <vector>

// The launch arguments the session threads parse: main's own, without any
// "talvora:" link, followed by the options decoded from the link. One
// instance per process.
class ZV_ApplicationDelegate {
public:
    static constexpr const char* kLinkScheme = "talvora:";

    ZV_ApplicationDelegate(int argc, char** argv);

    // The main loop is ready: posts StartEvent with code 0.
    void applicationDidFinishLaunching();
    // Appends a link's options to the arguments; a link that does not decode
    // adds nothing. Options only a local plug-in host may pass are dropped.
    void getURL(const char* url);

    int getCLCount() const { return static_cast<int>(pointers_.size()) - 1; }
    // Zero-terminated vector; stays valid until the next link.
    char** getCLOptions() { return pointers_.data(); }
    // Whether any option came from a link.
    bool launchedFromLink() const { return fromLink_; }

    // A link's text as arguments: percent decoding, every "talvora://?"
    // removed, split at single blanks, quoted groups joined again. False (and
    // no arguments) when the percent encoding is invalid or decodes to a NUL.
    static bool parseUrl(const std::string& url, std::vector<std::string>& arguments);
    // Drops the options a link may not give, each with a client-log line.
    static void dropLinkOnlyForbidden(std::vector<std::string>& arguments);

    // The process-wide delegate; null before createApplicationDelegate.
    static ZV_ApplicationDelegate* instance();
    // Forgets the delegate, so that one process can launch again (tests).
    static void discard();

private:
    void rebuildPointers();

    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
    bool fromLink_ = false;
};

// Creates the delegate on its first call; every "talvora:" argument is taken
// out of the arguments and handled as a link.
void createApplicationDelegate(int argc, char** argv);

// The delegate's arguments and their count; null and 0 without a delegate.
char** getApplicationOptions(int* count);

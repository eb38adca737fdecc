#pragma once

#include "ClientLogFile.h"

// The client log in "$HOME/.Talvora/Logs", or without a home folder in the
// private folder "/tmp/Veltrane/Logs".
class ClientLogFile_LINUX : public ClientLogFile {
public:
    static constexpr const char* kFallbackRoot = "/tmp/Veltrane";

    ClientLogFile_LINUX();
    ~ClientLogFile_LINUX() override;

    // The folder with mode 0700, or an existing one that is a real directory
    // owned by this user; anything else is refused.
    static bool makePrivateDirectory(const std::string& path);

    bool createDirectories() override;
    void writeSystemInformation() override;
    bool makeDirectory(const std::string& path) override;
    int getThreadId() override;
};

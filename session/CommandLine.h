#pragma once

#include <cstdint>
#include <string>

// The connection options of the launch arguments and the command line rebuilt
// from them for the host. Options are never rejected: an unknown argument is
// skipped, a bad number reads as 0, a value option given last is ignored.
struct CommandLine {
    static constexpr size_t kMaxHostList = 2047;
    static constexpr size_t kMaxPortText = 127;
    static constexpr size_t kMaxProgram = 127;
    static constexpr int32_t kDefaultPort = 491;

    std::string hostList;
    std::string portText;
    int32_t defaultPort = kDefaultPort;
    uint8_t compression = 1;
    int32_t sessionNumber = 0;
    uint64_t serverId = 0;
    int32_t reconnectLimit = 5;
    int32_t connectRetryLimit = 1;
    std::string program;
    // Arguments from the second one on, as the host receives them.
    std::string rebuilt;

    static CommandLine parse(int argc, const char* const* argv);

    // Leading blanks, an optional sign, digits; no digits give 0 and values
    // beyond 32 bits are clamped.
    static int32_t readNumber(const char* text);

    // The value of option (" -authority " and the like) in the wide line: only
    // when " -r " is absent or comes later; quoted values need their closing
    // quote. False when there is no value.
    static bool findValue(const std::wstring& line, const std::wstring& option, std::wstring& value);
};

// The launch arguments (a web link may supply them) through the command line
// and the host list: values stay within their limits and every host entry is
// split inside its own text with a positive port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "scThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments{"client"};
    std::string current;
    // A zero byte ends an argument, so the bytes "a", 0, "b" give client, a, b. The loop stops at
    // 64 arguments and the push after it adds one more, possibly empty, so the parser sees between
    // 2 and 65.
    for (size_t i = 0; i < size && arguments.size() < 64; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    // The pointers are taken only once the vector is complete, because a later push_back could
    // move the strings and leave them dangling.
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const CommandLine line = CommandLine::parse(static_cast<int>(arguments.size()), argv.data());
    if (line.hostList.size() > CommandLine::kMaxHostList) std::abort();
    if (line.program.size() > CommandLine::kMaxProgram + 2) std::abort();
    if (line.rebuilt.find('\0') != std::string::npos) std::abort();

    const std::wstring wide(line.rebuilt.begin(), line.rebuilt.end());
    std::wstring value;
    for (const wchar_t* option : {L" -authority ", L" -credentials ", L" -r "}) {
        if (CommandLine::findValue(wide, option, value) && value.size() > wide.size()) std::abort();
    }

    // A writable, terminated copy is needed because the loop below cuts the list in place at each
    // semicolon.
    std::vector<char> hosts(line.hostList.begin(), line.hostList.end());
    hosts.push_back('\0');
    char* const begin = hosts.data();
    char* const end = begin + hosts.size();
    // The list "a;b:80" is parsed as "a" and then "b:80". An empty list, or the end of one with a
    // trailing semicolon, still gives one empty entry, since the final terminator lies before end;
    // that entry too must yield a positive port.
    for (char* entry = begin; entry != nullptr && entry < end;) {
        char* next = std::strchr(entry, ';');
        if (next != nullptr) *next = '\0';
        char* host = entry;
        const int32_t port = parseHostPort(host, 491, ':');
        if (port <= 0) std::abort();
        if (host < begin || host >= end) std::abort();
        entry = next != nullptr ? next + 1 : nullptr;
    }
    return 0;
}

/*
 * Reads the launch arguments in two passes: the first fills the option fields, the second joins
 * the arguments into one line for the host, using the program text the first pass prepared. A
 * separate search takes single option values out of such a line in wide form.
 */
#include "CommandLine.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace {

// Option names match in either case, so -SESSIONID works like -sessionID.
bool is(const char* argument, const char* name) { return strcasecmp(argument, name) == 0; }

std::string capped(const char* text, size_t limit) {
    std::string value(text);
    if (value.size() > limit) value.resize(limit);
    return value;
}

}  // namespace

int32_t CommandLine::readNumber(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at 2147483648 after each digit keeps the 64-bit value from overflowing while
        // leaving room for the lowest negative number. Thus 99999999999 ends as 2147483647 and
        // -99999999999 as -2147483648.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    return static_cast<int32_t>(value);
}

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    CommandLine line;
    if (argv == nullptr) return line;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a == nullptr) continue;
        // Tested after -c and -nc, which need no value; a value option in last place is passed
        // over.
        const bool hasValue = i + 1 < argc && argv[i + 1] != nullptr;
        if (is(a, "-c")) {
            line.compression = 1;
        } else if (is(a, "-nc")) {
            line.compression = 0;
        } else if (!hasValue) {
            continue;
        } else if (is(a, "-h")) {
            // The increment consumes the value whatever it looks like: -h followed by -c makes the
            // host list "-c" and leaves compression alone.
            line.hostList = capped(argv[++i], kMaxHostList);
        } else if (is(a, "-hp")) {
            line.portText = capped(argv[++i], kMaxPortText);
        } else if (is(a, "-sessionID")) {
            line.sessionNumber = readNumber(argv[++i]);
        } else if (is(a, "-serverID")) {
            // The signed value's 32-bit pattern, widened.
            line.serverId = static_cast<uint32_t>(readNumber(argv[++i]));
        } else if (is(a, "-autoreconnect")) {
            line.reconnectLimit = readNumber(argv[++i]);
        } else if (is(a, "-connectretry")) {
            line.connectRetryLimit = readNumber(argv[++i]);
        } else if (is(a, "-p")) {
            const char* program = argv[++i];
            if (is(program, "-")) {
                line.program.clear();
            } else if (std::strchr(program, ' ') != nullptr) {
                // The quotes are added after the cut, so the text can reach 129 characters. The
                // space is looked for in the uncut argument.
                line.program = "\"" + capped(program, kMaxProgram) + "\"";
            } else {
                line.program = capped(program, kMaxProgram);
            }
        }
    }
    // Without -hp the default 491 stays; a port text that has no leading number gives 0.
    if (!line.portText.empty()) line.defaultPort = readNumber(line.portText.c_str());

    // Arguments -h, srv1, -p, my app, x come out as -h srv1 -p "my app" x.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i] != nullptr ? argv[i] : "";
        if (i > 1) line.rebuilt += ' ';
        if (is(a, "-p")) {
            line.rebuilt += a;
            line.rebuilt += ' ';
            line.rebuilt += line.program;
            ++i;  // the program's own argument is replaced by the text above
            continue;
        }
        // The argument right after -r is copied without added quotes, even when it contains
        // spaces.
        const bool afterR = i > 1 && argv[i - 1] != nullptr && is(argv[i - 1], "-r");
        if (*a == '\0') {
            // An empty or null argument is written as a pair of quotes so that it keeps its place
            // in the line.
            line.rebuilt += "\"\"";
        } else if (std::strchr(a, ' ') != nullptr && !afterR) {
            line.rebuilt += '"';
            line.rebuilt += a;
            line.rebuilt += '"';
        } else {
            line.rebuilt += a;
        }
    }
    return line;
}

bool CommandLine::findValue(const std::wstring& line, const std::wstring& option, std::wstring& value) {
    // A plain, case-sensitive text search, so option must bring its own surrounding spaces to
    // match a whole word. On a false return value is left untouched.
    const size_t at = line.find(option);
    if (at == std::wstring::npos) return false;
    const size_t r = line.find(L" -r ");
    if (r != std::wstring::npos && r <= at) return false;
    size_t start = at + option.size();
    if (start >= line.size()) return false;
    if (line[start] == L'"') {
        ++start;
        // In -h srv1 -authority "a b" the option " -authority " is found at 7 and is 12 long, so
        // the quote is at 19, and the value runs from 20 up to the closing quote at 23.
        const size_t end = line.find(L'"', start);
        if (end == std::wstring::npos) return false;
        value = line.substr(start, end - start);
        return true;
    }
    // An unquoted value ends at the next space or the end of the line. A second space right after
    // the option gives an empty value and true.
    const size_t end = line.find(L' ', start);
    value = line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    return true;
}

#pragma once

// A small regular-expression matcher for tests on top of POSIX extended regular
// expressions. libstdc++'s std::regex draws false-positive warnings from gcc 12 at -O2.
// Understands \d, \w, \t, \n and \. in the ECMAScript spelling the tests use.

#include <regex.h>

#include <string>

namespace zvtest {

struct Regex {
    std::string pattern;
    Regex(std::string p) : pattern(std::move(p)) {}  // NOLINT: implicit like std::regex
    Regex(const char* p) : pattern(p) {}             // NOLINT
};

inline std::string toPosix(const std::string& p) {
    std::string out;
    bool inBracket = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[++i];
            switch (n) {
                case 'd': out += inBracket ? "0-9" : "[0-9]"; break;
                case 'w': out += inBracket ? "A-Za-z0-9_" : "[A-Za-z0-9_]"; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                default:
                    if (inBracket) {
                        out += n;
                    } else {
                        out += '\\';
                        out += n;
                    }
            }
            continue;
        }
        if (c == '[') inBracket = true;
        if (c == ']') inBracket = false;
        out += c;
    }
    return out;
}

inline bool regexFind(const std::string& text, const Regex& re, bool whole) {
    regex_t compiled;
    std::string p = toPosix(re.pattern);
    if (whole) p = "^(" + p + ")$";
    if (regcomp(&compiled, p.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

inline bool regex_match(const std::string& text, const Regex& re) { return regexFind(text, re, true); }
inline bool regex_search(const std::string& text, const Regex& re) { return regexFind(text, re, false); }

// Non-overlapping occurrences of re in text.
inline size_t regexCount(const std::string& text, const Regex& re) {
    regex_t compiled;
    if (regcomp(&compiled, toPosix(re.pattern).c_str(), REG_EXTENDED) != 0) return 0;
    size_t count = 0;
    const char* at = text.c_str();
    regmatch_t m;
    while (regexec(&compiled, at, 1, &m, at == text.c_str() ? 0 : REG_NOTBOL) == 0) {
        ++count;
        at += m.rm_eo > m.rm_so ? m.rm_eo : m.rm_so + 1;
        if (at > text.c_str() + text.size()) break;
    }
    regfree(&compiled);
    return count;
}

}  // namespace zvtest

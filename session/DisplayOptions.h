#pragma once

#include <cstdint>
#include <string>

class Session_c;
struct DisplayCapabilities;

// Reads the display switches of the launch arguments into the session and, in
// desktop mode, has the main thread make the desktop window. True on success.
bool parseDisplayOptions(Session_c* session, const char* const* argv, int argc, const wchar_t* title);

// Fills the session's display bounds and the capabilities record the host
// reads, from the joined command line.
void buildDisplayCapabilities(Session_c* session, const std::string& line, DisplayCapabilities& record);

// Option matching on a joined command line. An option counts only as a whole
// word, and the remote program's own arguments (after " -r ") are not searched.
class OptionLine {
public:
    explicit OptionLine(const std::string& line);
    // Where the first whole-word occurrence of the option ends; npos when none.
    size_t find(const char* option) const;
    bool has(const char* option) const { return find(option) != std::string::npos; }
    // The option followed by " value" where the value is itself a whole word.
    bool hasValue(const char* option, const char* value) const;
    // The number after the option and one separating character, when at least
    // one more character follows; false otherwise.
    bool number(const char* option, int32_t& value) const;

private:
    std::string m_line;
};

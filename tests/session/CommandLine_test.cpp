/*
 * Checks how an argument list becomes a CommandLine and how values are later found in its rebuilt
 * text. parse reads options into fields and joins the arguments after the program path into one
 * line, quoting where needed; findValue then searches that line, not the original arguments. The
 * main table runs through both steps, so a row also shows how the quoting of the first decides
 * what the second finds.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<const char*> args;  // after the program path
    std::string hostList;
    int32_t defaultPort;
    uint8_t compression;
    int32_t sessionNumber;
    // Wider than the number it holds: -1 arrives as 0xFFFFFFFF and is not extended to 64 bits.
    uint64_t serverId;
    int32_t reconnectLimit;
    int32_t connectRetryLimit;
    std::string rebuilt;
    const wchar_t* authority;    // null: none found
    const wchar_t* credentials;  // null: none found
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Widens byte by byte, which is right for the ASCII text of the table but would not decode UTF-8.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

const std::string k300(300, 'a');

// The row without arguments gives the defaults: port 491, compression 1, session and server 0,
// reconnect limit 5 and connect retry limit 1. When an option is repeated, the later one wins. A
// number is read up to its first other character, so 3x gives 3 and abc gives 0. -h as the last
// argument has no value to take and is ignored.
std::vector<Case> cases() {
    // The argument right after -r is written without quotes even when it has a blank, while the
    // one after -z gets them. In the lookup -r ends the search: -authority is found before it and
    // not after it. An option at the start of the line is not found either, since the key begins
    // with a blank. A program given as - becomes empty and leaves two blanks in the line.
    return {
        {"NoArguments", {}, "", 491, 1, 0, 0, 5, 1, "", nullptr, nullptr},
        {"HostList",
         {"-h", "a:1;[fe80::1]:600"},
         "a:1;[fe80::1]:600",
         491,
         1,
         0,
         0,
         5,
         1,
         "-h a:1;[fe80::1]:600",
         nullptr,
         nullptr},
        {"HostAsLastArgumentIsIgnored", {"-nc", "-h"}, "", 491, 0, 0, 0, 5, 1, "-nc -h", nullptr, nullptr},
        {"UpperCasePortOption", {"-HP", "8000"}, "", 8000, 1, 0, 0, 5, 1, "-HP 8000", nullptr, nullptr},
        {"PortWithoutDigitsIsZero", {"-hp", "abc"}, "", 0, 1, 0, 0, 5, 1, "-hp abc", nullptr, nullptr},
        {"LaterOptionWins",
         {"-nc", "-c", "-h", "x", "-H", "y"},
         "y",
         491,
         1,
         0,
         0,
         5,
         1,
         "-nc -c -h x -H y",
         nullptr,
         nullptr},
        {"Numbers",
         {"-sessionID", "  +42", "-serverID", "-1", "-autoreconnect", "0", "-connectretry", "3x"},
         "",
         491,
         1,
         42,
         0xFFFFFFFFu,
         0,
         3,
         "-sessionID \"  +42\" -serverID -1 -autoreconnect 0 -connectretry 3x",
         nullptr,
         nullptr},
        // Beyond 32 bits: held to the range, never undefined.
        {"NumbersAreClamped",
         {"-autoreconnect", "99999999999", "-connectretry", "-99999999999", "-sessionID", "x"},
         "",
         491,
         1,
         0,
         0,
         2147483647,
         -2147483647 - 1,
         "-autoreconnect 99999999999 -connectretry -99999999999 -sessionID x",
         nullptr,
         nullptr},
        {"EmptyProgram", {"-p", "-", "-nc"}, "", 491, 0, 0, 0, 5, 1, "-p  -nc", nullptr, nullptr},
        {"ProgramWithBlankIsQuoted",
         {"-P", "my app", "-c"},
         "",
         491,
         1,
         0,
         0,
         5,
         1,
         "-P \"my app\" -c",
         nullptr,
         nullptr},
        {"EmptyArgument", {"-x", "", "y"}, "", 491, 1, 0, 0, 5, 1, "-x \"\" y", nullptr, nullptr},
        {"BlankAfterRIsNotQuoted",
         {"-R", "a b", "-z", "c d"},
         "",
         491,
         1,
         0,
         0,
         5,
         1,
         "-R a b -z \"c d\"",
         nullptr,
         nullptr},
        {"FirstArgumentWithBlankIsQuoted",
         {"a b", "-r", "c d"},
         "",
         491,
         1,
         0,
         0,
         5,
         1,
         "\"a b\" -r c d",
         nullptr,
         nullptr},
        {"Authority",
         {"-nc", "-authority", "dom", "-credentials", "\"u p\""},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -authority dom -credentials \"\"u p\"\"",
         L"dom",
         L""},
        {"QuotedValues",
         {"-nc", "-authority", "my dom", "-credentials", "secret"},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -authority \"my dom\" -credentials secret",
         L"my dom",
         L"secret"},
        {"AuthorityFirstIsNotFound",
         {"-authority", "dom", "-nc"},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-authority dom -nc",
         nullptr,
         nullptr},
        {"AuthorityAfterRIsIgnored",
         {"-nc", "-r", "x", "-authority", "dom"},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -r x -authority dom",
         nullptr,
         nullptr},
        {"AuthorityBeforeRIsTaken",
         {"-nc", "-authority", "dom", "-r", "x"},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -authority dom -r x",
         L"dom",
         nullptr},
        {"UnclosedQuote",
         {"-nc", "-authority", "\"dom"},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -authority \"dom",
         nullptr,
         nullptr},
        {"EmptyQuotedAuthority",
         {"-nc", "-authority", ""},
         "",
         491,
         0,
         0,
         0,
         5,
         1,
         "-nc -authority \"\"",
         L"",
         nullptr},
    };
}

class CommandLineCase : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineCase, FieldsAndRebuiltLine) {
    const Case& c = GetParam();
    std::vector<const char*> argv{"/usr/bin/client"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // argv has no closing null here, so parse has to stop at the count. The program path in front
    // is skipped and does not show up in rebuilt.
    const CommandLine line = CommandLine::parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.hostList, c.hostList);
    EXPECT_EQ(line.defaultPort, c.defaultPort);
    EXPECT_EQ(line.compression, c.compression);
    EXPECT_EQ(line.sessionNumber, c.sessionNumber);
    EXPECT_EQ(line.serverId, c.serverId);
    EXPECT_EQ(line.reconnectLimit, c.reconnectLimit);
    EXPECT_EQ(line.connectRetryLimit, c.connectRetryLimit);
    EXPECT_EQ(line.rebuilt, c.rebuilt);

    std::wstring value;
    const bool hasAuthority = CommandLine::findValue(wide(line.rebuilt), L" -authority ", value);
    // Found but empty is a different result from not found, so the flag is compared on its own,
    // and the text when both sides have one.
    EXPECT_EQ(hasAuthority, c.authority != nullptr);
    if (hasAuthority && c.authority != nullptr) EXPECT_EQ(value, c.authority);
    value.clear();
    const bool hasCredentials = CommandLine::findValue(wide(line.rebuilt), L" -credentials ", value);
    EXPECT_EQ(hasCredentials, c.credentials != nullptr);
    if (hasCredentials && c.credentials != nullptr) EXPECT_EQ(value, c.credentials);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and wants them unique, which binds the name column of the table.
                             return std::string(info.param.name);
                         });

TEST(CommandLineText, LongValuesAreCut) {
    const std::string hosts(3000, 'h');
    const std::string program(200, 'p');
    const char* argv[] = {"client",        "-h",  hosts.c_str(),         "-p",
                          program.c_str(), "-hp", "12345678901234567890"};
    const CommandLine line = CommandLine::parse(7, argv);
    // Text beyond the limit is dropped and the rest kept: 3000 characters become 2047 and 200
    // become 127. The port is held to the largest int32_t value.
    EXPECT_EQ(line.hostList, std::string(2047, 'h'));
    EXPECT_EQ(line.program, std::string(127, 'p'));
    EXPECT_EQ(line.defaultPort, 2147483647);
}

TEST(CommandLineText, AValueEndsAtTheLineEnd) {
    std::wstring value;
    EXPECT_TRUE(CommandLine::findValue(L"x -authority dom", L" -authority ", value));
    EXPECT_EQ(value, L"dom");
    // With nothing after the key the lookup fails, unlike the table's quoted empty value, which is
    // found.
    EXPECT_FALSE(CommandLine::findValue(L"x -authority ", L" -authority ", value));
}

}  // namespace

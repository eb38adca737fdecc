/*
 * Checks the table that maps zone names to Windows zone names, and the lookup that uses it. Rows
 * have the form "zone:Windows name", and their order matters because the lookup takes the first
 * row that begins with the abbreviation. The first test fixes the content and order, the second
 * compares the lookup with a plain search over the same table, and the third covers abbreviations
 * that match no row and are resolved from the bias.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TimeZoneInfo.h"

namespace {

// Cuts at the first colon, while windowsOf cuts at the last: "Africa/Abidjan:UTC" gives
// "Africa/Abidjan" and "UTC". A text without a colon comes back whole from both.
std::string zoneOf(const std::string& row) { return row.substr(0, row.find(':')); }
std::string windowsOf(const std::string& row) { return row.substr(row.rfind(':') + 1); }

// Widens byte by byte, which is right only for ASCII text such as these names.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The bias is in minutes and positive west of Greenwich, so -60 means one hour ahead of UTC.
std::wstring nameFor(const std::string& abbreviation, int64_t bias) {
    TimeZoneInfo zone;
    zone.standardName = wide(abbreviation);
    zone.bias = bias;
    return windowsZoneName(zone);
}

// The rows without an area, in the order they are searched.
const std::vector<std::string> kNamedRows = {
    "CET:Central Europe Standard Time",
    "CST6CDT:Central Standard Time",
    "CST:Central Standard Time",
    "Cuba:Cuba Standard Time",
    "EET:GTB Standard Time",
    "EST:Eastern Standard Time",
    "EST5EDT:Eastern Standard Time",
    "Egypt:Egypt Standard Time",
    "Eire:GMT Standard Time",
    "GB:GMT Standard Time",
    "GB-Eire:GMT Standard Time",
    "GMT:GMT Standard Time",
    "GMT+0:GMT Standard Time",
    "GMT-0:GMT Standard Time",
    "GMT0:GMT Standard Time",
    "Greenwich:Greenwich Standard Time",
    "HST:Aleutian Standard Time",
    "Hongkong:China Standard Time",
    "Iceland:Greenwich Standard Time",
    "Iran:Iran Standard Time",
    "Israel:Israel Standard Time",
    "Jamaica:Eastern Standard Time",
    "Japan:Tokyo Standard Time",
    "Kwajalein:Fiji Standard Time",
    "Libya:Libya Standard Time",
    "MET:Central Europe Standard Time",
    "MST:Mountain Standard Time",
    "MST7MDT:Mountain Standard Time",
    "NZ:New Zealand Standard Time",
    "NZ-CHAT:Chatham Islands Standard Time",
    "Navajo:Mountain Standard Time",
    "PRC:China Standard Time",
    "PST8PDT:Pacific Standard Time",
    "PST:Pacific Standard Time",
    "Poland:Central European Standard Time",
    "Portugal:GMT Standard Time",
    "ROC:Taipei Standard Time",
    "ROK:Korea Standard Time",
    "Singapore:Singapore Standard Time",
    "Turkey:Turkey Standard Time",
    "UCT:UTC",
    "UTC:UTC",
    "Universal:UTC",
    "W-SU:Russian Standard Time",
    "WET:UTC",
    "Zulu:GMT Standard Time",
};

TEST(TimeZoneTable, EveryAreaHasItsRowsAndTheNamedRowsKeepTheirOrder) {
    const std::vector<std::string> table = zoneNameTable();
    // The total is the sum of the two groups checked below: 46 named rows and 513 rows with an
    // area. A new row needs both this number and its group changed.
    EXPECT_EQ(table.size(), 559u);

    std::map<std::string, size_t> areas;
    std::vector<std::string> named;
    std::set<std::string> zones;
    for (const std::string& row : table) {
        const size_t colon = row.find(':');
        // These three are ASSERTs because the steps after them split the row at the colon and rely
        // on text on both sides.
        ASSERT_NE(colon, std::string::npos) << row;
        ASSERT_GT(colon, 0u) << row;
        ASSERT_LT(colon + 1, row.size()) << row;
        EXPECT_TRUE(zones.insert(zoneOf(row)).second) << "twice: " << row;
        // Only a slash before the colon marks an area; one in the Windows name would not count.
        // With several slashes the part before the first is the area.
        const size_t slash = row.find('/');
        if (slash != std::string::npos && slash < colon) {
            ++areas[row.substr(0, slash)];
        } else {
            named.push_back(row);
        }
    }
    EXPECT_EQ(named, kNamedRows);
    const std::map<std::string, size_t> expected = {
        {"Africa", 53}, {"America", 151}, {"Antarctica", 10}, {"Arctic", 1},
        {"Asia", 87},   {"Atlantic", 12}, {"Australia", 23},  {"Brazil", 4},
        {"Canada", 9},  {"Chile", 2},     {"Etc", 35},        {"Europe", 59},
        {"Indian", 11}, {"Mexico", 3},    {"Pacific", 40},    {"US", 13},
    };
    EXPECT_EQ(areas, expected);

    // Rows the table must hold as they stand.
    for (const char* row : {"Africa/Abidjan:UTC", "America/Mexico_City:Central Standard Time (Mexico)",
                            "Etc/GMT+5:Eastern Standard Time", "US/Arizona:US Mountain Standard Time"})
        EXPECT_NE(std::find(table.begin(), table.end(), row), table.end()) << row;
}

// The expected row is found by a linear search for the first row that is longer than the zone name
// and begins with it. For "CST" that is "CST6CDT:Central Standard Time".
TEST(TimeZoneTable, ANamedZoneAsAbbreviationFindsTheFirstRowThatBeginsWithIt) {
    // "CST" and "PST" reach the longer rows searched before their own.
    const std::vector<std::string> table = zoneNameTable();
    for (const std::string& row : kNamedRows) {
        const std::string zone = zoneOf(row);
        std::string first;
        for (const std::string& candidate : table) {
            if (candidate.size() > zone.size() && candidate.compare(0, zone.size(), zone) == 0) {
                first = candidate;
                break;
            }
        }
        // Bias 0 does not fit a zone such as Japan, so a right answer there must come from the
        // name and not from the hour.
        EXPECT_EQ(nameFor(zone, 0), wide(windowsOf(first))) << zone;
        // The row found may be another one than the zone's own, so both must carry the same
        // Windows name. Reordering rows or renaming one of such a pair can break this.
        EXPECT_EQ(windowsOf(first), windowsOf(row)) << zone;
    }
}

// The hour is the negated bias divided by 60, cut toward zero and kept within -12 to 14. So -330
// gives 5.5 and then 5, while 780 gives -13 and then -12.
TEST(TimeZoneTable, AbbreviationsOutsideTheTableFallBackByTheirHour) {
    const struct {
        const char* abbreviation;
        int64_t bias;
        const char* expected;
    } cases[] = {
        {"CEST", -60, "Central Europe Standard Time"},  // summer time, standard-time bias
        {"AEST", -600, "AUS Eastern Standard Time"},
        {"ChST", -600, "AUS Eastern Standard Time"},  // no area row matches, case counts
        {"IST", -330, "West Asia Standard Time"},     // half hours are cut toward zero
        {"+03", -180, "Russian Standard Time"},
        {"SAST", -120, "E. Europe Standard Time"},
        {"NDT", 210, "SA Eastern Standard Time"},     // -3.5 hours are cut to -3
        {"XYZ", 780, "Dateline Standard Time"},       // -13 is limited to -12
        {"XYZ", -900, "Line Islands Standard Time"},  // 15 is limited to 14
        {"", 0, "Africa/Abidjan:UTC"},                // the empty name begins every row
    };
    for (const auto& c : cases) {
        const std::string expected = c.expected;
        // An expectation with a colon is a whole table row, of which only the Windows part is
        // compared; the last case therefore expects "UTC".
        const std::string name = expected.find(':') != std::string::npos ? windowsOf(expected) : expected;
        EXPECT_EQ(nameFor(c.abbreviation, c.bias), wide(name)) << c.abbreviation;
    }
}

}  // namespace

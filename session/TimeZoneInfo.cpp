/*
 * Describes the local time zone as a bias in minutes plus names, then turns that into a Windows
 * zone name. getTimeZoneInfo has to fill the structure first, because windowsZoneName reads its
 * standardName and bias. The name is tried against a table of prefixes, and the bias picks an
 * entry from an hourly list when no row matches.
 */
#include "TimeZoneInfo.h"

#include <cstring>

namespace {

// Searched in this order. Zone abbreviations can only match the rows without an
// area; the area rows are kept as the mapping the host may expect to read.
const char* const kZoneRows[] = {
    "Africa/Abidjan:UTC",
    "America/Mexico_City:Central Standard Time (Mexico)",
    "America/New_York:Eastern Standard Time",
    "America/Los_Angeles:Pacific Standard Time",
    "Asia/Tokyo:Tokyo Standard Time",
    "Australia/Sydney:AUS Eastern Standard Time",
    "CET:Central Europe Standard Time",
    "CST6CDT:Central Standard Time",
    "CST:Central Standard Time",
    "Cuba:Cuba Standard Time",
    "EET:GTB Standard Time",
    "EST:Eastern Standard Time",
    "EST5EDT:Eastern Standard Time",
    "Egypt:Egypt Standard Time",
    "Eire:GMT Standard Time",
    "Etc/GMT+5:Eastern Standard Time",
    "Europe/Berlin:W. Europe Standard Time",
    "Europe/London:GMT Standard Time",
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
    "Pacific/Auckland:New Zealand Standard Time",
    "Poland:Central European Standard Time",
    "Portugal:GMT Standard Time",
    "ROC:Taipei Standard Time",
    "ROK:Korea Standard Time",
    "Singapore:Singapore Standard Time",
    "Turkey:Turkey Standard Time",
    "UCT:UTC",
    "US/Arizona:US Mountain Standard Time",
    "UTC:UTC",
    "Universal:UTC",
    "W-SU:Russian Standard Time",
    "WET:UTC",
    "Zulu:GMT Standard Time",
};

// Indexed by whole hours east of UTC plus 12, so the 27 entries run from -12 to +14 and their
// order and count must stay in step with the clamps in windowsZoneName.
const char* const kFallback[] = {
    "Dateline Standard Time",     "UTC-11",
    "Aleutian Standard Time",     "Alaskan Standard Time",
    "Pacific Standard Time",      "Mountain Standard Time",
    "Central Standard Time",      "Eastern Standard Time",
    "Atlantic Standard Time",     "SA Eastern Standard Time",
    "Mid-Atlantic Standard Time", "Azores Standard Time",
    "GMT Standard Time",          "Central Europe Standard Time",
    "E. Europe Standard Time",    "Russian Standard Time",
    "Arabian Standard Time",      "West Asia Standard Time",
    "Central Asia Standard Time", "North Asia Standard Time",
    "China Standard Time",        "Tokyo Standard Time",
    "AUS Eastern Standard Time",  "Norfolk Standard Time",
    "Fiji Standard Time",         "Samoa Standard Time",
    "Line Islands Standard Time",
};

// Maps byte to character without decoding UTF-8; the unsigned cast keeps bytes above 0x7F from
// turning negative. The text must not be null.
std::wstring widen(const char* text) {
    std::wstring out;
    for (const char* p = text; *p != '\0'; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

}  // namespace

int64_t getTimeZoneInfo(TimeZoneInfo& zone, time_t now) {
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) local.tm_isdst = -1;
    // tm_gmtoff is seconds east of UTC, while bias is minutes to add to local time to reach UTC:
    // -18000 gives 300.
    zone.bias = -static_cast<int64_t>(local.tm_gmtoff) / 60;
    static const uint16_t kStandard[8] = {0, 11, 0, 1, 2, 0, 0, 0};
    static const uint16_t kDaylight[8] = {0, 3, 0, 2, 2, 0, 0, 0};
    // Copies 16 bytes each, so both date fields must hold eight 16-bit values.
    std::memcpy(zone.standardDate, kStandard, sizeof kStandard);
    std::memcpy(zone.daylightDate, kDaylight, sizeof kDaylight);
    zone.standardBias = 0;
    zone.daylightBias = -60;
    std::wstring name = local.tm_zone != nullptr ? widen(local.tm_zone) : std::wstring();
    if (name.size() > 31) name.resize(31);
    zone.standardName = name;
    zone.daylightName = name;
    // bias must describe standard time, so the daylight hour is taken back out: New York in summer
    // has an offset of -14400, giving 240, then 300 as in winter.
    if (local.tm_isdst > 0) {
        zone.bias += 60;
        return 2;
    }
    if (local.tm_isdst == 0) return 1;
    zone.standardName = L"unknown";
    return 0;
}

int64_t getTimeZoneInfo(TimeZoneInfo& zone) { return getTimeZoneInfo(zone, time(nullptr)); }

// The first row that starts with the name and is longer wins, case-sensitively: "EST" gives
// "Eastern Standard Time". "EDT" and "unknown" match no row and go by bias.
std::wstring windowsZoneName(const TimeZoneInfo& zone) {
    for (const char* row : kZoneRows) {
        const std::wstring text = widen(row);
        if (text.size() > zone.standardName.size() &&
            text.compare(0, zone.standardName.size(), zone.standardName) == 0) {
            return text.substr(text.rfind(L':') + 1);
        }
    }
    // Division drops part hours toward zero: a bias of -330 gives 5, and 210 gives -3. A bias of
    // 300 gives -5, hence index 7, "Eastern Standard Time".
    int64_t hours = -zone.bias / 60;
    if (hours < -12) hours = -12;
    if (hours > 14) hours = 14;
    return widen(kFallback[hours + 12]);
}

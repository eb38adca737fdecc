#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The local time zone in the shape of the Windows time-zone information.
struct TimeZoneInfo {
    int64_t bias = 0;
    std::wstring standardName;
    uint16_t standardDate[8] = {};
    int64_t standardBias = 0;
    std::wstring daylightName;
    uint16_t daylightDate[8] = {};
    int64_t daylightBias = 0;
    int64_t zoneId = 0;
    std::wstring windowsZoneName;
};

// Fills the zone from the local time at now; answers the zone id (2 daylight
// saving in effect, 1 not, 0 cannot tell).
int64_t getTimeZoneInfo(TimeZoneInfo& zone, time_t now);
int64_t getTimeZoneInfo(TimeZoneInfo& zone);
// The Windows zone name for a filled zone: the first table row that begins
// with the standard name, else a name by whole hours east of UTC.
std::wstring windowsZoneName(const TimeZoneInfo& zone);
// The zone name table in search order, each row "zone:Windows zone name".
std::vector<std::string> zoneNameTable();

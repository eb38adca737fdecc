#pragma once

#include <cstdint>

// What the client tells the host about its screens and display switches.
struct DisplayCapabilities {
    int32_t extra1 = 0;
    int32_t extra2 = 0;
    int32_t recordSize = 0;
    int32_t md5Upper = 0;
    int32_t md5Lower = 0;
    int32_t displayWidth = 0;
    int32_t displayHeight = 0;
    int64_t usableLeft = 0;
    int64_t usableTop = 0;
    int64_t usableRight = 0;
    int64_t usableBottom = 0;
    uint64_t reserved[4] = {0, 0, 0, 0};
    uint64_t displayFlags = 0;
    uint64_t windowFlags = 0;
    uint64_t capabilityLevel = 0;
    uint64_t capabilityFlags = 0;
};

#pragma once

#include <cstdint>

// A point and a rectangle as the display requests hand them on (64-bit values).
struct DisplayPoint {
    int64_t x = 0;
    int64_t y = 0;
};

struct DisplayRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

inline bool operator==(const DisplayPoint& a, const DisplayPoint& b) { return a.x == b.x && a.y == b.y; }
inline bool operator==(const DisplayRect& a, const DisplayRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const DisplayRect& a, const DisplayRect& b) { return !(a == b); }

// Bounds on what the host's values may make the client allocate: a list or a
// block beyond them is a failure of its request, never an allocation.
namespace displaylimits {
constexpr uint32_t kMaxListItems = 1u << 20;
constexpr uint32_t kMaxBlockBytes = 64u << 20;
constexpr int32_t kMaxHistoryDepth = 1024;
constexpr int64_t kMaxBackingStoreSide = 16384;
constexpr uint64_t kMaxBackingStoreBytes = 256ull << 20;
}  // namespace displaylimits

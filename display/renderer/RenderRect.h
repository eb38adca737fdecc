#pragma once

#include <algorithm>
#include <cstdint>

// A renderer rectangle: left, top, right, bottom, every edge inside unless the
// caller says otherwise.
struct RenderRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    bool isEmpty() const { return right < left || bottom < top; }
    RenderRect intersect(const RenderRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    RenderRect moved(int64_t dx, int64_t dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    // Drawing uses the low 32 bits of each edge, as the wire carries them.
    RenderRect low32() const {
        return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                static_cast<int32_t>(bottom)};
    }
    int64_t width() const { return right - left + 1; }
    int64_t height() const { return bottom - top + 1; }
    bool operator==(const RenderRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

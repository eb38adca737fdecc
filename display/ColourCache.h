#pragma once

#include <cstdint>

// The eight most recent colours of one kind (foreground or background), kept
// like a point history with a window of eight.
class ColourCache {
public:
    static constexpr int kSlots = 64;
    static constexpr int kEntries = 8;
    static constexpr int kEmptyPosition = kSlots - kEntries;

    ColourCache() { reset(); }

    void reset();
    void push(uint32_t colour);
    // Entry index (0 = newest); false for an index outside 0..7.
    bool entry(int32_t index, uint32_t& colour) const;

private:
    uint32_t m_slots[kSlots];
    int m_position;
};

#pragma once

#include <cstdint>

#include "DisplayTypes.h"

// The recently decoded points that point codes refer back to: 64 slots, of
// which the 16 from the newest on are addressable. A push normally moves the
// newest position down by one slot; only every 48th push copies the window
// back to the top, which keeps a push cheap.
class PointHistory {
public:
    static constexpr int kSlots = 64;
    static constexpr int kEntries = 16;
    static constexpr int kEmptyPosition = kSlots - kEntries;

    PointHistory() { reset(); }

    // Back to empty: every entry (0, 0).
    void reset();
    void push(int32_t x, int32_t y) {
        if (m_position > 0) {
            --m_position;
        } else {
            wrap();
        }
        m_x[m_position] = x;
        m_y[m_position] = y;
    }
    // Entry i (0 = newest); i is masked to 0..15.
    int32_t entryX(int i) const { return m_x[m_position + (i & (kEntries - 1))]; }
    int32_t entryY(int i) const { return m_y[m_position + (i & (kEntries - 1))]; }

private:
    // Every 48th push: back to the top with the 15 newest entries behind the position.
    void wrap();

    int32_t m_x[kSlots];
    int32_t m_y[kSlots];
    int m_position;
};

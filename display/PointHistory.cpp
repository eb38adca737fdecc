/*
 * Clears the point history and moves its window back up once slot 0 is reached.
 */
#include "PointHistory.h"

#include <cstring>

void PointHistory::reset() {
    std::memset(m_x, 0, sizeof m_x);
    std::memset(m_y, 0, sizeof m_y);
    m_position = kEmptyPosition;
}

void PointHistory::wrap() {
    m_position = kEmptyPosition;
    // Slots 0..14 move to 49..63; push then fills slot 48.
    std::memmove(&m_x[kEmptyPosition + 1], &m_x[0], (kEntries - 1) * sizeof m_x[0]);
    std::memmove(&m_y[kEmptyPosition + 1], &m_y[0], (kEntries - 1) * sizeof m_y[0]);
}

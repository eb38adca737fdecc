#include "PointHistory.h"

#include <cstring>

void PointHistory::reset() {
    std::memset(m_x, 0, sizeof m_x);
    std::memset(m_y, 0, sizeof m_y);
    m_position = kEmptyPosition;
}

void PointHistory::push(int32_t x, int32_t y) {
    if (m_position > 0) {
        --m_position;
    } else {
        // Keep the 15 newest entries right behind the new position.
        m_position = kEmptyPosition;
        std::memmove(&m_x[kEmptyPosition + 1], &m_x[0], (kEntries - 1) * sizeof m_x[0]);
        std::memmove(&m_y[kEmptyPosition + 1], &m_y[0], (kEntries - 1) * sizeof m_y[0]);
    }
    m_x[m_position] = x;
    m_y[m_position] = y;
}

/*
 * Keeps recent colours in a window that slides down the array, so most pushes move nothing.
 */
#include "ColourCache.h"

#include <cstring>

void ColourCache::reset() {
    std::memset(m_slots, 0, sizeof m_slots);
    m_position = kEmptyPosition;
}

void ColourCache::push(uint32_t colour) {
    if (m_position > 0) {
        --m_position;
    } else {
        // At slot 0 the seven newest move to slots 57 to 63, and the new colour takes 56.
        m_position = kEmptyPosition;
        std::memmove(&m_slots[kEmptyPosition + 1], &m_slots[0], (kEntries - 1) * sizeof m_slots[0]);
    }
    m_slots[m_position] = colour;
}

bool ColourCache::entry(int32_t index, uint32_t& colour) const {
    if (index < 0 || index >= kEntries) return false;
    colour = m_slots[m_position + index];
    return true;
}

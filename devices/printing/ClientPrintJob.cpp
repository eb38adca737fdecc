/*
 * Collects a print job's bytes in one growing buffer: extend hands out room at the end for the
 * caller to fill, and clearData gives everything back.
 */
#include "printing/ClientPrintJob.h"

#include <cstdlib>
#include <cstring>

void ClientPrintJob::Free::operator()(uint8_t* p) const { std::free(p); }

uint8_t* ClientPrintJob::extend(size_t count) {
    const size_t length = m_length;
    if (count > kMaxData - length) return nullptr;
    const size_t needed = length + count;
    if (needed > m_capacity) {
        // With capacity 0 and 10000 bytes needed, the size goes 4096, 8192, 16384.
        size_t grown = m_capacity < 4096 ? 4096 : m_capacity;
        while (grown < needed) grown = grown > kMaxData / 2 ? kMaxData : grown * 2;
        if (grown > kMaxData) grown = kMaxData;
        void* bigger = std::realloc(m_data.get(), grown);
        if (bigger == nullptr) return nullptr;
        // realloc already disposed of the old block, so its pointer is let go without freeing.
        m_data.release();
        m_data.reset(static_cast<uint8_t*>(bigger));
        m_capacity = grown;
    }
    m_length = static_cast<uint32_t>(needed);
    return m_data.get() + length;
}

void ClientPrintJob::clearData() {
    m_data.reset();
    m_length = 0;
    m_capacity = 0;
}

bool ClientPrintJob::beginsWithPdfMark() const {
    return m_length >= 4 && std::memcmp(m_data.get(), "%PDF", 4) == 0;
}

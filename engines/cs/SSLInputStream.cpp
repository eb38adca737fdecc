/*
 * Adapts an endpoint's blocking read to the InputStream interface and remembers the end of the
 * data. The array read does the work: the single-byte read and skip go through it, and an
 * IOException or an empty result there sets m_end for good.
 */
#include "SSLInputStream.h"

#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "SSLEndpoint.h"
#include "Throwable.h"

namespace veltrane {

SSLInputStream::SSLInputStream(SSLEndpoint* endpoint) : m_endpoint(endpoint) {}

SSLInputStream::~SSLInputStream() { m_endpoint = nullptr; }

int32_t SSLInputStream::read() {
    if (isAtEnd()) throw IOException("End of File");
    uint8_t byte = 0;
    read(&byte, 0, 1);
    return byte;
}

int32_t SSLInputStream::read(uint8_t* buffer, int32_t length) { return read(buffer, 0, length); }

int32_t SSLInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (isAtEnd()) csfail::raise(kErrorEndOfStream, csfail::processMonitor());
    if (m_endpoint == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
    // Asking for nothing is not the end of the data.
    if (length == 0 && offset >= 0) return 0;
    int32_t count = 0;
    try {
        count = m_endpoint->read(buffer, offset, length);
    } catch (const IOException&) {
        m_end.store(true, std::memory_order_release);
        throw;
    }
    if (count > 0) return count;
    m_end.store(true, std::memory_order_release);
    csfail::raise(kErrorEndOfStream, csfail::processMonitor());
}

// Reads and discards in pieces of up to 1024 bytes. For n = 2500 with full reads, 1476 and then
// 452 remain; if the last read brings only 400, the answer is 2500 - 52 = 2448.
int32_t SSLInputStream::skip(int32_t n) {
    if (n < 1) return 0;
    uint8_t scratch[1024];
    int32_t remaining = n;
    while (remaining > static_cast<int32_t>(sizeof scratch)) {
        remaining -= read(scratch, 0, static_cast<int32_t>(sizeof scratch));
    }
    int32_t last = read(scratch, 0, remaining);
    return n - (remaining - last);
}

int32_t SSLInputStream::available() {
    if (m_endpoint == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
    return m_endpoint->available();
}

void SSLInputStream::close() {}

}  // namespace veltrane

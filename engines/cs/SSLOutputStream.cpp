/*
 * Cuts outgoing bytes into record-sized pieces for the endpoint. The write overloads all end in
 * the three-argument one, which under m_mutex either passes whole records straight on or appends
 * to m_gathered until that holds kRecordSize bytes. A shorter rest stays there until flush or
 * close, so a writer has to flush before it waits for an answer.
 */
#include "SSLOutputStream.h"

#include <algorithm>

#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "SSLEndpoint.h"
#include "Throwable.h"

namespace veltrane {

SSLOutputStream::SSLOutputStream(SSLEndpoint* endpoint) : m_endpoint(endpoint) {
    m_gathered.reserve(kRecordSize);
}

// Bytes still gathered are not sent here, and the endpoint is not deleted.
SSLOutputStream::~SSLOutputStream() { m_endpoint = nullptr; }

void SSLOutputStream::write(int32_t b) {
    uint8_t byte = static_cast<uint8_t>(b);
    write(&byte, 0, 1);
}

void SSLOutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

// The caller holds m_mutex.
void SSLOutputStream::sendGathered() {
    if (m_gathered.empty()) return;
    // What could not be sent is dropped: the connection has failed. The room
    // stays for the next record.
    struct Clear {
        std::vector<uint8_t>& gathered;
        ~Clear() { gathered.clear(); }
    } clear{m_gathered};
    m_endpoint->write(m_gathered.data(), 0, static_cast<int>(m_gathered.size()));
}

void SSLOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (m_endpoint == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("SSL write");
    if (length == 0) return;
    if (buffer == nullptr) throw NullPointerException("SSL write");
    std::lock_guard<std::mutex> guard(m_mutex);
    const uint8_t* bytes = buffer + offset;
    while (length > 0) {
        // A whole record's worth goes as it is when nothing waits before it.
        if (m_gathered.empty() && length >= kRecordSize) {
            // 40000 bytes with nothing waiting go as two records of 16384 here; 7232 are left to
            // gather below.
            m_endpoint->write(bytes, 0, kRecordSize);
            bytes += kRecordSize;
            length -= kRecordSize;
            continue;
        }
        // With 10000 bytes waiting and 10000 written, room is 6384: those fill and send one
        // record, and 3616 stay gathered.
        const int32_t room = kRecordSize - static_cast<int32_t>(m_gathered.size());
        const int32_t n = std::min(room, length);
        m_gathered.insert(m_gathered.end(), bytes, bytes + n);
        bytes += n;
        length -= n;
        if (static_cast<int32_t>(m_gathered.size()) >= kRecordSize) sendGathered();
    }
}

void SSLOutputStream::flush() {
    if (m_endpoint == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
    std::lock_guard<std::mutex> guard(m_mutex);
    sendGathered();
}

void SSLOutputStream::close() {
    if (m_endpoint != nullptr) flush();
}

}  // namespace veltrane

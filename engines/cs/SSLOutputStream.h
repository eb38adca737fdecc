#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "OutputStream.h"

namespace veltrane {

class SSLEndpoint;

// The output side of a TLS endpoint. Writes are gathered into pieces of up to one
// TLS record and go to the endpoint when a piece is full and on flush, so that a
// packet's header and its bytes, and the packets of one message, share records
// instead of costing one record (and one system call) each. Every writer of the
// connection flushes at the end of what it sends.
class SSLOutputStream : public OutputStream {
public:
    // The most plain bytes a TLS record carries.
    static constexpr int32_t kRecordSize = 16384;

    explicit SSLOutputStream(SSLEndpoint* endpoint);
    ~SSLOutputStream() override;

    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t length) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    // Sends what was gathered.
    void flush() override;
    void close() override;

private:
    void sendGathered();

    SSLEndpoint* m_endpoint;
    std::mutex m_mutex;
    std::vector<uint8_t> m_gathered;
};

}  // namespace veltrane

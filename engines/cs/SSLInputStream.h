#pragma once

#include <atomic>
#include <cstdint>

#include "InputStream.h"

namespace veltrane {

class SSLEndpoint;

// The input side of a TLS endpoint. Once a read has failed the stream is at its
// end and every later read fails with CS_Exception 11136.
class SSLInputStream : public InputStream {
public:
    enum : int { kErrorEndOfStream = 11136 };

    explicit SSLInputStream(SSLEndpoint* endpoint);
    ~SSLInputStream() override;

    // 0-255; IOException "End of File" at the end.
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t length) override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    int32_t available() override;
    void close() override;

    bool isAtEnd() const { return m_end.load(std::memory_order_acquire); }

private:
    SSLEndpoint* m_endpoint;
    std::atomic<bool> m_end{false};
};

}  // namespace veltrane

#pragma once

#include <cstdint>

#include "OutputStream.h"

namespace veltrane {

class SSLEndpoint;

// The output side of a TLS endpoint; every write goes to the endpoint at once.
class SSLOutputStream : public OutputStream {
public:
    explicit SSLOutputStream(SSLEndpoint* endpoint);
    ~SSLOutputStream() override;

    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t length) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    void flush() override;
    void close() override;

private:
    SSLEndpoint* m_endpoint;
};

}  // namespace veltrane

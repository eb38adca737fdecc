#include "SSLOutputStream.h"

#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "SSLEndpoint.h"

namespace veltrane {

SSLOutputStream::SSLOutputStream(SSLEndpoint* endpoint) : m_endpoint(endpoint) {}

SSLOutputStream::~SSLOutputStream() { m_endpoint = nullptr; }

void SSLOutputStream::write(int32_t b) {
    uint8_t byte = static_cast<uint8_t>(b);
    write(&byte, 0, 1);
}

void SSLOutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

void SSLOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (m_endpoint == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
    m_endpoint->write(buffer, offset, length);
}

void SSLOutputStream::flush() {}

void SSLOutputStream::close() {}

}  // namespace veltrane

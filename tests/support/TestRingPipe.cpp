#include "TestRingPipe.h"

namespace zvtest {

TestRingPipe::TestRingPipe(uint32_t capacity) : m_ring(capacity) {
    m_input.attach(&m_lock, &m_roomSignal, &m_dataSignal, &m_ring);
    m_output.attach(&m_lock, &m_roomSignal, &m_dataSignal, &m_ring);
}

TestRingPipe::~TestRingPipe() = default;

void TestRingPipe::write(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) m_output.write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

std::vector<uint8_t> TestRingPipe::read(size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        int32_t n = m_input.read(bytes.data(), static_cast<int32_t>(got), static_cast<int32_t>(count - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::vector<uint8_t> TestRingPipe::drain() {
    int32_t n = m_input.available();
    return n > 0 ? read(static_cast<size_t>(n)) : std::vector<uint8_t>();
}

}  // namespace zvtest

#pragma once

#include <cstdint>

// Base of the framework's datagram streams: three integer attributes that the
// exchanging components give their own meaning; each starts at -1.
class CS_Stream {
public:
    CS_Stream() = default;
    virtual ~CS_Stream();

    int32_t getAttribute1() const { return m_attribute1; }
    int32_t getAttribute2() const { return m_attribute2; }
    int32_t getAttribute3() const { return m_attribute3; }
    void setAttribute1(int32_t value) { m_attribute1 = value; }
    void setAttribute2(int32_t value) { m_attribute2 = value; }
    void setAttribute3(int32_t value) { m_attribute3 = value; }
    bool isAttribute3One() const { return m_attribute3 == 1; }

private:
    int32_t m_attribute1 = -1;
    int32_t m_attribute2 = -1;
    int32_t m_attribute3 = -1;
};

#pragma once

#include <cstdint>

#include "OutputStream.h"

// Output side of a socket implementation: every write goes straight to the system.
template <class Impl>
class ImplOutputStream : public OutputStream {
public:
    explicit ImplOutputStream(Impl* impl) : m_impl(impl) {}

    using OutputStream::write;

    void write(int32_t b) override {
        uint8_t v = static_cast<uint8_t>(b);
        m_impl->write(&v, 0, 1);
    }
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override {
        m_impl->write(buffer, offset, length);
    }
    void flush() override {}
    void close() override {}

private:
    Impl* m_impl;
};

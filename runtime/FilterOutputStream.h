#pragma once

#include "OutputStream.h"

// Pass-through over another stream (not owned); the base of every output layer.
class FilterOutputStream : public OutputStream {
public:
    explicit FilterOutputStream(OutputStream* out);
    ~FilterOutputStream() override;

    void write(int32_t b) override;
    // Goes through this object's own write(buffer, 0, length).
    void write(const uint8_t* buffer, int32_t length) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    void flush() override;
    void close() override;

    OutputStream* getOutputStream() const { return out_; }

protected:
    OutputStream* out_;
};

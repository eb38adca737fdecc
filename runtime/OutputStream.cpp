/*
 * Default bodies for a byte sink: the buffer overloads end in the single-byte write, while flush
 * and close do nothing.
 */
#include "OutputStream.h"

OutputStream::~OutputStream() = default;

void OutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

void OutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    for (int32_t i = 0; i < length; ++i) write(buffer[offset + i]);
}

void OutputStream::flush() {}

void OutputStream::close() {}

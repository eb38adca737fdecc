#pragma once

#include <cstdint>

// For each ternary raster operation (bits 16-23 of its code) up to five steps
// over four operands, ended by a zero byte. A step byte: function (bits 0-3),
// destination operand (bits 4-5), source operand (bits 6-7). Operands: 0 the
// destination, 1 the prepared source, 2 a temporary, 3 the pattern. The steps
// write only operands 0 and 2; the result is operand 0.
class TernaryOpTable {
public:
    static const uint8_t* steps(uint32_t index) { return kSteps[index & 0xFF]; }
    static constexpr uint8_t kDestination = 0, kSource = 1, kTemporary = 2, kPattern = 3;

private:
    static const uint8_t kSteps[256][6];
};

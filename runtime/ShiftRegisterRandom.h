#pragma once

#include <cstdint>
#include <memory>

#include "CriticalSection.h"

// 160-bit linear feedback shift register; every operation holds the object's own lock.
class ShiftRegisterRandom : public CriticalSection {
public:
    static constexpr int kSeedLength = 20;

    // The state is the first 20 bytes of the seed as five big-endian words, word 0 the
    // most significant; an all-zero seed starts from 0x01000000 0 0 0 0. A seed shorter
    // than 20 bytes throws IllegalArgumentException.
    ShiftRegisterRandom(const uint8_t* seed, int32_t length);
    ~ShiftRegisterRandom() override;

    // Shifts right by one; a 1 shifted out feeds back into bits 159, 158 and 30.
    void step();
    // A new 20-byte array with the state in the seed format.
    std::unique_ptr<uint8_t[]> getState();
    int getSeedLength() const { return kSeedLength; }

private:
    uint32_t state_[5];
};

/*
 * Runs a shift register one bit per step, its five words acting as a single 160-bit number; the
 * constructor guarantees a nonzero start.
 */
#include "ShiftRegisterRandom.h"

#include "ByteFunctions.h"
#include "Synchronized.h"
#include "Throwable.h"

ShiftRegisterRandom::ShiftRegisterRandom(const uint8_t* seed, int32_t length) {
    if (seed == nullptr || length < kSeedLength)
        throw IllegalArgumentException("The seed byte array must be at least twenty bytes.");
    uint32_t any = 0;
    for (int i = 0; i < 5; ++i) {
        state_[i] = unpackBigEndian32(seed, 4 * i);
        any |= state_[i];
    }
    // From all zeros no 1 would ever come out, so step could never leave that state.
    if (any == 0) state_[0] = 0x01000000u;
}

ShiftRegisterRandom::~ShiftRegisterRandom() = default;

void ShiftRegisterRandom::step() {
    Synchronized lock(*this);
    const uint32_t out = state_[4] & 1u;
    // Goes from the last word up, so each takes its neighbour's low bit before that neighbour
    // shifts.
    for (int i = 4; i > 0; --i) state_[i] = (state_[i] >> 1) | (state_[i - 1] << 31);
    state_[0] >>= 1;
    // Words 0 0 0 0 1 become 0xC0000000 0 0 0 0x40000000.
    if (out) {
        state_[0] ^= 0xC0000000u;
        state_[4] ^= 0x40000000u;
    }
}

std::unique_ptr<uint8_t[]> ShiftRegisterRandom::getState() {
    Synchronized lock(*this);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[kSeedLength]);
    packBigEndian32Array(state_, 0, 5, bytes.get(), 0);
    return bytes;
}

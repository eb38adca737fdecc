/*
 * Produces 64-bit values by chaining three DES encryptions over the processor time and a state
 * word that each call replaces.
 */
#include "X917Random.h"

#include <ctime>

#include "ByteFunctions.h"

X917Random::X917Random(uint64_t key, uint64_t seed) : des_(key), v_(seed) {}

X917Random::~X917Random() = default;

uint64_t X917Random::encrypt(uint64_t x) {
    uint8_t block[8];
    packBigEndian64(x, block, 0);
    des_.encryptBlock(block, 0, block, 0);
    return unpackBigEndian64(block, 0);
}

uint64_t X917Random::next() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Joins both fields into one nanosecond count: 2 s and 5 ns give 2000000005.
    const uint64_t t = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    const uint64_t i = encrypt(t);
    const uint64_t r = encrypt(i ^ v_);
    v_ = encrypt(i ^ r);
    return r;
}

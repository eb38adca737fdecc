#pragma once

#include <cstdint>

#include "DES.h"

// DES generator in the manner of ANSI X9.17. One thread at a time.
class X917Random {
public:
    X917Random(uint64_t key, uint64_t seed);
    ~X917Random();

    X917Random(const X917Random&) = delete;
    X917Random& operator=(const X917Random&) = delete;

    // I = DES(processor time), R = DES(I ^ V), V = DES(I ^ R); answers R.
    uint64_t next();

private:
    uint64_t encrypt(uint64_t x);

    DES des_;
    uint64_t v_;
};

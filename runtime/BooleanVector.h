#pragma once

#include <cstdint>
#include <string>

// Array of bits; bit i lives in byte i / 8 under mask 1 << (i % 8).
// Indexes outside 0..bits-1 are ignored (tests answer false).
class BooleanVector {
public:
    BooleanVector() = default;
    ~BooleanVector() { release(); }
    BooleanVector(const BooleanVector&) = delete;
    BooleanVector& operator=(const BooleanVector&) = delete;

    // Owned storage of ceil(bits / 8) bytes, all ones or all zeros; fewer than
    // one bit gives an empty vector. False when the storage cannot be had.
    bool init(int64_t bits, bool initial);
    // Uses caller storage of at least ceil(bits / 8) bytes without owning it.
    void init(uint8_t* storage, int64_t bits);
    void release();

    void setBit(int64_t i);
    void clearBit(int64_t i);
    bool testBit(int64_t i) const;

    // Inclusive ranges, cut to the vector.
    void setRange(int64_t first, int64_t last);
    void clearRange(int64_t first, int64_t last);
    // Up to 64 bits first..last as an integer, first bit least significant.
    uint64_t getBits(int64_t first, int64_t last) const;
    void setBits(int64_t first, int64_t last, uint64_t value);
    void clearAll();

    // Copies as many bits as both hold; the rest of this vector is unchanged.
    void copyFrom(const BooleanVector& other);
    // A new vector that owns a copy; null when it cannot be made.
    BooleanVector* clone() const;
    // '1' and '0' characters, bit 0 first.
    std::string toString() const;
    // Index of the next set (clear) bit at or after from; -1 when none.
    int64_t nextSetBit(int64_t from) const;
    int64_t nextClearBit(int64_t from) const;

    int64_t bitCount() const { return m_bits; }
    int64_t byteCount() const { return m_bytes; }
    const uint8_t* data() const { return m_storage; }

private:
    bool inRange(int64_t i) const { return i >= 0 && i < m_bits; }
    void changeRange(int64_t first, int64_t last, bool set);

    uint8_t* m_storage = nullptr;
    int64_t m_bits = 0;
    int64_t m_bytes = 0;
    bool m_owns = false;
};

#pragma once

#include <cstddef>
#include <cstdint>

#include "Cipher.h"

// Single DES (FIPS 46-3). Keys and blocks are read big-endian: the standard's bit 1 is
// the most significant bit of byte 0. Immutable after construction, so one object may
// be used by several threads at once.
class DES final : public Cipher {
public:
    // The key's parity bits are ignored.
    explicit DES(uint64_t key);
    ~DES() override;

    DES(const DES&) = delete;
    DES& operator=(const DES&) = delete;

    // The key with the least significant bit of every byte set so that the byte has odd parity.
    static uint64_t fixParity(uint64_t key);
    static bool hasOddParity(uint64_t key);

    int getBlockSize() const override { return 8; }
    void encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;
    void decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;

protected:
    void encryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override;
    void decryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override;

private:
    friend class CBCCipher;

    // Chained forms for CBCCipher, without a virtual call per block. chain holds the
    // chaining value as two big-endian words and is updated.
    void encryptCBC(uint32_t chain[2], const uint8_t* in, uint8_t* out, size_t count) const;
    void decryptCBC(uint32_t chain[2], const uint8_t* in, uint8_t* out, size_t count) const;

    // Per round two 32-bit words holding the 48-bit subkey in the layout of the round
    // function; the second array is the same subkeys in decryption order.
    uint32_t encKeys_[32];
    uint32_t decKeys_[32];
};

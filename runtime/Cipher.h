#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A block cipher. Buffers are plain byte arrays; offsets and lengths are signed 32-bit.
class Cipher {
public:
    virtual ~Cipher();

    virtual int getBlockSize() const = 0;
    // One block from in + inOffset to out + outOffset.
    virtual void encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) = 0;
    virtual void decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) = 0;

    // Ciphertext of length bytes, rounded up to whole blocks; the last partial block is
    // filled with 0x55 before encryption. outLength receives the ciphertext's length.
    // A negative offset or length, or a result above 2^31 - 1 bytes, throws
    // IllegalArgumentException.
    std::unique_ptr<uint8_t[]> encrypt(const uint8_t* in, int offset, int length, int& outLength);
    // Plaintext of length bytes; length must be a whole number of blocks (else
    // IllegalArgumentException, so no block is read or written past either buffer).
    // No fill is removed: the caller knows where its data ends.
    std::unique_ptr<uint8_t[]> decrypt(const uint8_t* in, int offset, int length);

protected:
    // Bulk forms behind encrypt and decrypt: count whole blocks, in and out distinct.
    // The defaults call the block operations; ciphers override them to avoid a virtual
    // call per block.
    virtual void encryptBlocks(const uint8_t* in, uint8_t* out, size_t count);
    virtual void decryptBlocks(const uint8_t* in, uint8_t* out, size_t count);
};

/*
 * Chains blocks by XORing each plaintext block with the previous ciphertext block before the inner
 * cipher encrypts it, and undoes this after decryption. Single blocks go through the inner
 * cipher's virtual calls, while bulk runs hand the whole chain to DES when the inner cipher is
 * one. Both routes read and update the same stored chain for their direction, so they can be
 * mixed, but blocks must be processed in stream order.
 */
#include "CBCCipher.h"

#include <cstdint>
#include <cstring>

#include "ByteFunctions.h"
#include "DES.h"

CBCCipher::CBCCipher(Cipher& inner, const uint8_t* iv) : CBCCipher(inner) {
    std::memcpy(encChain_.get(), iv, static_cast<size_t>(blockSize_));
    std::memcpy(decChain_.get(), iv, static_cast<size_t>(blockSize_));
}

CBCCipher::CBCCipher(Cipher& inner)
    : inner_(inner),
      blockSize_(inner.getBlockSize()),
      des_(blockSize_ == 8 ? dynamic_cast<const DES*>(&inner) : nullptr),
      encChain_(new uint8_t[static_cast<size_t>(blockSize_)]()),
      decChain_(new uint8_t[static_cast<size_t>(blockSize_)]()) {}

CBCCipher::~CBCCipher() = default;

void CBCCipher::encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    const uint8_t* src = in + inOffset;
    uint8_t* dst = out + outOffset;
    // The XOR result goes straight into the output block and is encrypted there, so in and out may
    // be the same block.
    for (int i = 0; i < blockSize_; ++i) dst[i] = src[i] ^ encChain_[i];
    inner_.encryptBlock(dst, 0, dst, 0);
    std::memcpy(encChain_.get(), dst, static_cast<size_t>(blockSize_));
}

void CBCCipher::decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    // Keep the ciphertext block: it becomes the chaining value, and out may overwrite it.
    uint8_t saved[64];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* cipherText = saved;
    if (blockSize_ > static_cast<int>(sizeof saved)) {
        large.reset(new uint8_t[static_cast<size_t>(blockSize_)]);
        cipherText = large.get();
    }
    std::memcpy(cipherText, in + inOffset, static_cast<size_t>(blockSize_));
    uint8_t* dst = out + outOffset;
    inner_.decryptBlock(cipherText, 0, dst, 0);
    for (int i = 0; i < blockSize_; ++i) dst[i] ^= decChain_[i];
    std::memcpy(decChain_.get(), cipherText, static_cast<size_t>(blockSize_));
}

void CBCCipher::encryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    // The base version loops over this object's own encryptBlock, so chaining still happens.
    if (!des_) return Cipher::encryptBlocks(in, out, count);
    uint32_t chain[2];
    unpackBigEndian32Array(encChain_.get(), 0, 2, chain, 0);
    des_->encryptCBC(chain, in, out, count);
    // Without this write-back the next call would start from an outdated chaining value.
    packBigEndian32Array(chain, 0, 2, encChain_.get(), 0);
}

void CBCCipher::decryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    if (!des_) return Cipher::decryptBlocks(in, out, count);
    uint32_t chain[2];
    unpackBigEndian32Array(decChain_.get(), 0, 2, chain, 0);
    des_->decryptCBC(chain, in, out, count);
    packBigEndian32Array(chain, 0, 2, decChain_.get(), 0);
}

#pragma once

#include <memory>

#include "Cipher.h"

class DES;

// Cipher-block chaining over an inner cipher, which it does not own. The encrypting and
// the decrypting direction keep separate chaining values, so one object can encrypt one
// direction of a connection while another thread decrypts the other. Each chain runs on
// across all calls.
class CBCCipher : public Cipher {
public:
    // Both chains start as copies of the block at iv.
    CBCCipher(Cipher& inner, const uint8_t* iv);
    // Both chains start as zero bytes.
    explicit CBCCipher(Cipher& inner);
    ~CBCCipher() override;

    CBCCipher(const CBCCipher&) = delete;
    CBCCipher& operator=(const CBCCipher&) = delete;

    int getBlockSize() const override { return blockSize_; }
    void encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;
    // in and out may be the same block.
    void decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;

protected:
    void encryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override;
    void decryptBlocks(const uint8_t* in, uint8_t* out, size_t count) override;

private:
    Cipher& inner_;
    const int blockSize_;
    // The inner cipher when it is a DES: then the bulk forms chain without a virtual call per block.
    const DES* des_;
    std::unique_ptr<uint8_t[]> encChain_;
    std::unique_ptr<uint8_t[]> decChain_;
};

/*
 * Declares a block cipher that is composed of three others and passes each block through all of
 * them.
 */
#pragma once

#include "Cipher.h"

// Encrypt-decrypt-encrypt over three ciphers, which it does not own.
class EDECipher : public Cipher {
public:
    EDECipher(Cipher& first, Cipher& second, Cipher& third);
    ~EDECipher() override;

    EDECipher(const EDECipher&) = delete;
    EDECipher& operator=(const EDECipher&) = delete;

    int getBlockSize() const override;
    void encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;
    void decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override;

private:
    // Held by reference, so the three ciphers must outlive this object.
    Cipher& first_;
    Cipher& second_;
    Cipher& third_;
};

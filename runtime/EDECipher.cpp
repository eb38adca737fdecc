/*
 * Chains three block ciphers into one. Encryption passes a block through them in order with the
 * middle one reversed, and decryption undoes those steps from last to first.
 */
#include "EDECipher.h"

EDECipher::EDECipher(Cipher& first, Cipher& second, Cipher& third)
    : first_(first), second_(second), third_(third) {}

EDECipher::~EDECipher() = default;

int EDECipher::getBlockSize() const { return first_.getBlockSize(); }

void EDECipher::encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    first_.encryptBlock(in, inOffset, out, outOffset);
    // Works in place on out, so the second and third ciphers must accept one block as both input
    // and output.
    second_.decryptBlock(out, outOffset, out, outOffset);
    third_.encryptBlock(out, outOffset, out, outOffset);
}

void EDECipher::decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    third_.decryptBlock(in, inOffset, out, outOffset);
    second_.encryptBlock(out, outOffset, out, outOffset);
    first_.decryptBlock(out, outOffset, out, outOffset);
}

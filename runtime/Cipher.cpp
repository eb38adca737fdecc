/*
 * Turns byte ranges of arbitrary length into calls on whole blocks. encrypt sends the complete
 * blocks through encryptBlocks and then a filled-up tail through encryptBlock, while decrypt
 * accepts only complete blocks. A subclass must supply the block operations and may replace the
 * bulk ones.
 */
#include "Cipher.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "Throwable.h"

Cipher::~Cipher() = default;

std::unique_ptr<uint8_t[]> Cipher::encrypt(const uint8_t* in, int offset, int length, int& outLength) {
    if (offset < 0 || length < 0)
        throw IllegalArgumentException("Cipher::encrypt () negative offset or length");
    const int64_t b = getBlockSize();
    if (b < 1) throw IllegalArgumentException("Cipher::encrypt () invalid block size");
    // Computed in 64 bits because rounding up can pass the int range: length 2147483647 with
    // 8-byte blocks gives 2147483648, which is refused below.
    const int64_t total = (length + b - 1) / b * b;
    if (total > INT_MAX) throw IllegalArgumentException("Cipher::encrypt () length too large");

    // One spare byte so that an empty result is still a valid buffer.
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(total) + 1]);
    const uint8_t* src = in + offset;
    const size_t whole = static_cast<size_t>(length / b);
    if (whole > 0) encryptBlocks(src, out.get(), whole);

    // For 13 bytes and 8-byte blocks, one whole block leaves a rest of 5, so the tail gets 3 fill
    // bytes and the result is 16 bytes long. The tail goes last because a chaining cipher depends
    // on block order.
    const int rest = static_cast<int>(length - static_cast<int64_t>(whole) * b);
    if (rest > 0) {
        std::unique_ptr<uint8_t[]> tail(new uint8_t[static_cast<size_t>(b)]);
        std::memcpy(tail.get(), src + whole * b, static_cast<size_t>(rest));
        std::memset(tail.get() + rest, 0x55, static_cast<size_t>(b - rest));
        encryptBlock(tail.get(), 0, out.get(), static_cast<int>(whole * b));
    }
    outLength = static_cast<int>(total);
    return out;
}

std::unique_ptr<uint8_t[]> Cipher::decrypt(const uint8_t* in, int offset, int length) {
    const int b = getBlockSize();
    // b < 1 is tested before the remainder, which would otherwise divide by zero.
    if (offset < 0 || length < 0 || b < 1 || length % b != 0)
        throw IllegalArgumentException("Cipher::decrypt () length is not a whole number of blocks");
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(length) + 1]);
    if (length > 0) decryptBlocks(in + offset, out.get(), static_cast<size_t>(length / b));
    return out;
}

void Cipher::encryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    const int b = getBlockSize();
    for (size_t i = 0; i < count; ++i, in += b, out += b) encryptBlock(in, 0, out, 0);
}

void Cipher::decryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    const int b = getBlockSize();
    for (size_t i = 0; i < count; ++i, in += b, out += b) decryptBlock(in, 0, out, 0);
}

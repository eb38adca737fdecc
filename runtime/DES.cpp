#include "DES.h"

#include <array>
#include <cstring>

#include "ByteFunctions.h"

namespace {

// FIPS 46-3 tables, bit numbers counted from 1 at the most significant bit.
// clang-format off
constexpr uint8_t kSBox[8][64] = {
    {  // S1
        14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
         0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
         4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
        15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13,
    },
    {  // S2
        15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
         3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
         0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
        13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9,
    },
    {  // S3
        10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
        13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
        13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
         1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12,
    },
    {  // S4
         7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
        13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
        10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
         3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14,
    },
    {  // S5
         2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
        14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
         4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
        11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3,
    },
    {  // S6
        12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
        10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
         9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
         4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13,
    },
    {  // S7
         4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
        13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
         1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
         6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12,
    },
    {  // S8
        13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
         1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
         7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
         2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11,
    },
};
// clang-format on

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Rotation of the 28-bit key halves for round i, counted from the PC-1 output.
constexpr uint8_t kShift[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};

constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Inside the rounds each half is held rotated left by 3. Then the E expansion's windows
// for S2, S4, S6, S8 lie at bits 26..31, 18..23, 10..15, 2..7 of the half, and those for
// S1, S3, S5, S7 at the same bits of the half rotated right by 4: no expansion step.
constexpr int kRot = 3;

// kSP[j][x]: the S-box j output for the 6-bit input x, put through P, in the rotated layout.
constexpr std::array<std::array<uint32_t, 64>, 8> makeSP() {
    std::array<std::array<uint32_t, 64>, 8> sp{};
    for (int j = 0; j < 8; ++j) {
        for (int x = 0; x < 64; ++x) {
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 0xF;
            const uint32_t s = static_cast<uint32_t>(kSBox[j][row * 16 + col]) << (28 - 4 * j);
            uint32_t p = 0;
            for (int t = 0; t < 32; ++t) p |= ((s >> (32 - kP[t])) & 1u) << (31 - t);
            sp[j][x] = rotl(p, kRot);
        }
    }
    return sp;
}

constexpr std::array<std::array<uint32_t, 64>, 8> kSP = makeSP();

// Round function from the windows of a half already combined with the subkey.
inline uint32_t tableWord(uint32_t a, uint32_t b) {
    return kSP[0][a >> 26] | kSP[2][(a >> 18) & 0x3F] | kSP[4][(a >> 10) & 0x3F] | kSP[6][(a >> 2) & 0x3F] |
           kSP[1][b >> 26] | kSP[3][(b >> 18) & 0x3F] | kSP[5][(b >> 10) & 0x3F] | kSP[7][(b >> 2) & 0x3F];
}

inline uint32_t roundF(uint32_t r, const uint32_t* k) { return tableWord(rotr(r, 4) ^ k[0], r ^ k[1]); }

// Initial permutation as a network of bit-group swaps; leaves the halves in the rotated layout.
inline void initialPermutation(uint32_t& l, uint32_t& r) {
    uint32_t w;
    w = ((l >> 4) ^ r) & 0x0F0F0F0Fu, r ^= w, l ^= w << 4;
    w = ((l >> 16) ^ r) & 0x0000FFFFu, r ^= w, l ^= w << 16;
    w = ((r >> 2) ^ l) & 0x33333333u, l ^= w, r ^= w << 2;
    w = ((r >> 8) ^ l) & 0x00FF00FFu, l ^= w, r ^= w << 8;
    r = rotl(r, 1);
    w = (l ^ r) & 0xAAAAAAAAu, l ^= w, r ^= w;
    l = rotl(l, kRot);
    r = rotl(r, kRot - 1);
}

// Final permutation of (a, b) = (R16, L16) in the rotated layout; a becomes the high word.
inline void finalPermutation(uint32_t& a, uint32_t& b) {
    uint32_t w;
    a = rotr(a, kRot);
    b = rotr(b, kRot - 1);
    w = (b ^ a) & 0xAAAAAAAAu, b ^= w, a ^= w;
    b = rotr(b, 1);
    w = ((b >> 8) ^ a) & 0x00FF00FFu, a ^= w, b ^= w << 8;
    w = ((b >> 2) ^ a) & 0x33333333u, a ^= w, b ^= w << 2;
    w = ((a >> 16) ^ b) & 0x0000FFFFu, b ^= w, a ^= w << 16;
    w = ((a >> 4) ^ b) & 0x0F0F0F0Fu, b ^= w, a ^= w << 4;
}

// One block (hi, lo) in, (hi, lo) out, with the subkeys in the order given. A chained
// block cannot overlap with the next, so the serial path is kept short: the next round's
// subkey is combined with the outgoing half while the current table word is looked up.
inline void desBlock(const uint32_t* k, uint32_t& hi, uint32_t& lo) {
    uint32_t l = hi, r = lo;
    initialPermutation(l, r);
    uint32_t f = roundF(r, k);
    for (int i = 1; i < 16; ++i) {
        const uint32_t qa = rotr(l, 4) ^ k[2 * i], qb = l ^ k[2 * i + 1];
        const uint32_t next = l ^ f;
        l = r;
        r = next;
        f = tableWord(qa ^ rotr(f, 4), qb ^ f);
    }
    uint32_t r16 = l ^ f, l16 = r;
    finalPermutation(r16, l16);
    hi = r16;
    lo = l16;
}

// Two independent blocks at once: the two rounds have no dependency, so they overlap.
inline void desBlock2(const uint32_t* k, uint32_t& hi0, uint32_t& lo0, uint32_t& hi1, uint32_t& lo1) {
    uint32_t l0 = hi0, r0 = lo0, l1 = hi1, r1 = lo1;
    initialPermutation(l0, r0);
    initialPermutation(l1, r1);
    for (int i = 0; i < 8; ++i, k += 4) {
        l0 ^= roundF(r0, k);
        l1 ^= roundF(r1, k);
        r0 ^= roundF(l0, k + 2);
        r1 ^= roundF(l1, k + 2);
    }
    finalPermutation(r0, l0);
    finalPermutation(r1, l1);
    hi0 = r0, lo0 = l0, hi1 = r1, lo1 = l1;
}

void cryptBlocks(const uint32_t* k, const uint8_t* in, uint8_t* out, size_t count) {
    for (; count >= 2; count -= 2, in += 16, out += 16) {
        uint32_t h0 = unpackBigEndian32(in, 0), l0 = unpackBigEndian32(in, 4), h1 = unpackBigEndian32(in, 8),
                 l1 = unpackBigEndian32(in, 12);
        desBlock2(k, h0, l0, h1, l1);
        packBigEndian32(h0, out, 0), packBigEndian32(l0, out, 4), packBigEndian32(h1, out, 8),
            packBigEndian32(l1, out, 12);
    }
    if (count) {
        uint32_t h = unpackBigEndian32(in, 0), l = unpackBigEndian32(in, 4);
        desBlock(k, h, l);
        packBigEndian32(h, out, 0), packBigEndian32(l, out, 4);
    }
}

}  // namespace

DES::DES(uint64_t key) {
    uint32_t c = 0, d = 0;
    for (int i = 0; i < 28; ++i) {
        c = (c << 1) | static_cast<uint32_t>((key >> (64 - kPC1[i])) & 1u);
        d = (d << 1) | static_cast<uint32_t>((key >> (64 - kPC1[28 + i])) & 1u);
    }
    for (int round = 0; round < 16; ++round) {
        const int s = kShift[round];
        const uint32_t ci = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
        const uint32_t di = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
        const uint64_t cd = (static_cast<uint64_t>(ci) << 28) | di;
        uint64_t k = 0;
        for (int t = 0; t < 48; ++t) k = (k << 1) | ((cd >> (56 - kPC2[t])) & 1u);
        // Group j (6 bits for S-box j + 1) goes where the round function's window for it lies.
        uint32_t odd = 0, even = 0;
        for (int j = 0; j < 8; ++j) {
            const uint32_t g = static_cast<uint32_t>((k >> (42 - 6 * j)) & 0x3F);
            if (j % 2 == 0)
                odd |= g << (26 - 4 * j);
            else
                even |= g << (30 - 4 * j);
        }
        encKeys_[2 * round] = odd;
        encKeys_[2 * round + 1] = even;
    }
    for (int round = 0; round < 16; ++round) {
        decKeys_[2 * round] = encKeys_[2 * (15 - round)];
        decKeys_[2 * round + 1] = encKeys_[2 * (15 - round) + 1];
    }
}

DES::~DES() {
    // Subkeys are key material.
    volatile uint32_t* p = encKeys_;
    for (size_t i = 0; i < 32; ++i) p[i] = 0;
    p = decKeys_;
    for (size_t i = 0; i < 32; ++i) p[i] = 0;
}

uint64_t DES::fixParity(uint64_t key) {
    uint64_t fixed = 0;
    for (int i = 7; i >= 0; --i) {
        const unsigned byte = static_cast<unsigned>(key >> (8 * i)) & 0xFEu;
        const unsigned ones = static_cast<unsigned>(__builtin_popcount(byte));
        fixed = (fixed << 8) | (byte | ((ones & 1u) ^ 1u));
    }
    return fixed;
}

bool DES::hasOddParity(uint64_t key) { return fixParity(key) == key; }

void DES::encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    cryptBlocks(encKeys_, in + inOffset, out + outOffset, 1);
}

void DES::decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) {
    cryptBlocks(decKeys_, in + inOffset, out + outOffset, 1);
}

void DES::encryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    cryptBlocks(encKeys_, in, out, count);
}

void DES::decryptBlocks(const uint8_t* in, uint8_t* out, size_t count) {
    cryptBlocks(decKeys_, in, out, count);
}

void DES::encryptCBC(uint32_t chain[2], const uint8_t* in, uint8_t* out, size_t count) const {
    uint32_t h = chain[0], l = chain[1];
    for (; count > 0; --count, in += 8, out += 8) {
        h ^= unpackBigEndian32(in, 0);
        l ^= unpackBigEndian32(in, 4);
        desBlock(encKeys_, h, l);
        packBigEndian32(h, out, 0);
        packBigEndian32(l, out, 4);
    }
    chain[0] = h;
    chain[1] = l;
}

void DES::decryptCBC(uint32_t chain[2], const uint8_t* in, uint8_t* out, size_t count) const {
    // Each ciphertext block is read before its output is stored, so in may equal out.
    uint32_t ch = chain[0], cl = chain[1];
    for (; count >= 2; count -= 2, in += 16, out += 16) {
        const uint32_t c0h = unpackBigEndian32(in, 0), c0l = unpackBigEndian32(in, 4),
                       c1h = unpackBigEndian32(in, 8), c1l = unpackBigEndian32(in, 12);
        uint32_t h0 = c0h, l0 = c0l, h1 = c1h, l1 = c1l;
        desBlock2(decKeys_, h0, l0, h1, l1);
        packBigEndian32(h0 ^ ch, out, 0), packBigEndian32(l0 ^ cl, out, 4);
        packBigEndian32(h1 ^ c0h, out, 8), packBigEndian32(l1 ^ c0l, out, 12);
        ch = c1h, cl = c1l;
    }
    if (count) {
        const uint32_t c0h = unpackBigEndian32(in, 0), c0l = unpackBigEndian32(in, 4);
        uint32_t h = c0h, l = c0l;
        desBlock(decKeys_, h, l);
        packBigEndian32(h ^ ch, out, 0), packBigEndian32(l ^ cl, out, 4);
        ch = c0h, cl = c0l;
    }
    chain[0] = ch;
    chain[1] = cl;
}

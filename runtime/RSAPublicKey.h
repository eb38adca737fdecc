#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>

struct BigNumDeleter {
    void operator()(BIGNUM* x) const;
};
// A big number owned by its holder.
using BigNumPtr = std::unique_ptr<BIGNUM, BigNumDeleter>;

// Textbook RSA public key: modulus n and public exponent e. No padding scheme: numbers
// are encrypted as they are, which is what the peer speaks.
class RSAPublicKey {
public:
    // Copies both numbers.
    RSAPublicKey(const BIGNUM* n, const BIGNUM* e);
    // From unsigned big-endian byte strings.
    RSAPublicKey(const uint8_t* modulus, int32_t modulusLength, const uint8_t* exponent,
                 int32_t exponentLength);
    RSAPublicKey(const RSAPublicKey& other);
    RSAPublicKey& operator=(const RSAPublicKey& other);
    virtual ~RSAPublicKey();

    // Equal when both n and e are equal.
    bool operator==(const RSAPublicKey& other) const;
    bool operator!=(const RSAPublicKey& other) const { return !(*this == other); }

    // Bit length of the modulus.
    int getBitLength() const;
    const BIGNUM* getModulus() const { return n_.get(); }
    const BIGNUM* getExponent() const { return e_.get(); }

    // m^e mod n. The key often comes from the peer, so it is checked first: an odd
    // modulus of at least 2^64 and at most kMaxModulusBits bits, an exponent of 1 to
    // the modulus's bit length, and 0 <= m < n; otherwise IllegalArgumentException.
    BigNumPtr encrypt(const BIGNUM* m) const;

    // Frees a number returned by encrypt or decrypt; nothing for null.
    static void deleteBigNum(BIGNUM* x);

    // Bounds the work of one exponentiation with a key from the peer.
    static constexpr int kMaxModulusBits = 16384;

protected:
    // Throws IllegalArgumentException unless the key is fit for an operation on m.
    void checkOperands(const BIGNUM* m) const;

    BigNumPtr n_;
    BigNumPtr e_;
};

namespace rsa_detail {
// A new number, or std::bad_alloc.
BigNumPtr newBigNum();
// A copy of x, or std::bad_alloc.
BigNumPtr copyBigNum(const BIGNUM* x);
// Throws Exception with the operation's name when a BN_* call failed.
void check(int ok, const char* what);
// A fresh BN_CTX for one operation.
struct BigNumContextDeleter {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using BigNumContext = std::unique_ptr<BN_CTX, BigNumContextDeleter>;
BigNumContext newContext();
}  // namespace rsa_detail

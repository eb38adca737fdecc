/*
 * Does the public half of unpadded RSA on OpenSSL big numbers. Each constructor makes the key's
 * own n_ and e_, by copying or by decoding bytes, without judging their values; encrypt goes
 * through checkOperands first, so a bad key surfaces there and not at construction. The rsa_detail
 * helpers turn a failed allocation or calculation into an exception, and their smart pointers free
 * what was made so far.
 */
#include "RSAPublicKey.h"

#include <new>

#include "Throwable.h"

using namespace rsa_detail;

// Wipes the digits before freeing them, so secret numbers held by a BigNumPtr do not linger on the
// heap.
void BigNumDeleter::operator()(BIGNUM* x) const { BN_clear_free(x); }

namespace rsa_detail {

BigNumPtr newBigNum() {
    BigNumPtr x(BN_new());
    if (!x) throw std::bad_alloc();
    return x;
}

BigNumPtr copyBigNum(const BIGNUM* x) {
    BigNumPtr copy(BN_dup(x));
    if (!copy) throw std::bad_alloc();
    return copy;
}

void check(int ok, const char* what) {
    if (!ok) throw Exception(what);
}

BigNumContext newContext() {
    BigNumContext ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

}  // namespace rsa_detail

namespace {

BigNumPtr fromBytes(const uint8_t* bytes, int32_t length) {
    if (length < 0 || (length > 0 && bytes == nullptr))
        throw IllegalArgumentException("RSA key bytes are invalid");
    // Length 0 gives the number zero, which checkOperands later refuses as a modulus or an
    // exponent.
    BigNumPtr x(BN_bin2bn(bytes, length, nullptr));
    if (!x) throw std::bad_alloc();
    return x;
}

}  // namespace

RSAPublicKey::RSAPublicKey(const BIGNUM* n, const BIGNUM* e) : n_(copyBigNum(n)), e_(copyBigNum(e)) {}

RSAPublicKey::RSAPublicKey(const uint8_t* modulus, int32_t modulusLength, const uint8_t* exponent,
                           int32_t exponentLength)
    : n_(fromBytes(modulus, modulusLength)), e_(fromBytes(exponent, exponentLength)) {}

RSAPublicKey::RSAPublicKey(const RSAPublicKey& other)
    : n_(copyBigNum(other.n_.get())), e_(copyBigNum(other.e_.get())) {}

RSAPublicKey& RSAPublicKey::operator=(const RSAPublicKey& other) {
    if (this != &other) {
        // Both copies are made before either member changes, so a failed allocation leaves the old
        // pair intact.
        BigNumPtr n = copyBigNum(other.n_.get());
        BigNumPtr e = copyBigNum(other.e_.get());
        n_ = std::move(n);
        e_ = std::move(e);
    }
    return *this;
}

RSAPublicKey::~RSAPublicKey() = default;

bool RSAPublicKey::operator==(const RSAPublicKey& other) const {
    return BN_cmp(n_.get(), other.n_.get()) == 0 && BN_cmp(e_.get(), other.e_.get()) == 0;
}

int RSAPublicKey::getBitLength() const { return BN_num_bits(n_.get()); }

void RSAPublicKey::checkOperands(const BIGNUM* m) const {
    const BIGNUM* n = n_.get();
    const int bits = BN_num_bits(n);
    // 2^64 is the least number of 65 bits, so with the odd test the smallest modulus let through
    // is 2^64 + 1.
    if (BN_is_negative(n) || !BN_is_odd(n) || bits < 65 || bits > kMaxModulusBits)
        throw IllegalArgumentException("RSA key modulus is invalid");
    if (BN_is_negative(e_.get()) || BN_is_zero(e_.get()) || BN_num_bits(e_.get()) > bits)
        throw IllegalArgumentException("RSA key exponent is invalid");
    if (m == nullptr || BN_is_negative(m) || BN_cmp(m, n) >= 0)
        throw IllegalArgumentException("RSA message is not below the modulus");
}

BigNumPtr RSAPublicKey::encrypt(const BIGNUM* m) const {
    checkOperands(m);
    BigNumContext ctx = newContext();
    BigNumPtr c = newBigNum();
    check(BN_mod_exp(c.get(), m, e_.get(), n_.get(), ctx.get()), "RSAPublicKey::encrypt ()");
    return c;
}

void RSAPublicKey::deleteBigNum(BIGNUM* x) { BN_clear_free(x); }

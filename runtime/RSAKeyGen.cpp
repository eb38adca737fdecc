/*
 * Generates two distinct random primes that suit the fixed public exponent, then derives the
 * modulus, the private exponent and the CRT values from them with OpenSSL big numbers. The
 * finished key goes to the caller, while the numbers themselves stay in the members.
 */
#include "RSAKeyGen.h"

#include <openssl/rand.h>

#include <vector>

#include "Throwable.h"

using namespace rsa_detail;

namespace {

constexpr BN_ULONG kPublicExponent = 17;

// gcd(x - 1, 17) == 1; 17 is prime, so x - 1 must not be a multiple of it.
bool fitsExponent(const BIGNUM* x) {
    // For example, 103 = 6 * 17 + 1 leaves 1 and is refused, because 102 shares the factor 17 with
    // the exponent.
    const BN_ULONG r = BN_mod_word(x, kPublicExponent);
    if (r == static_cast<BN_ULONG>(-1)) throw Exception("RSAKeyGen::generateKeys ()");
    return r != 1;
}

}  // namespace

RSAKeyGen::RSAKeyGen() = default;

RSAKeyGen::~RSAKeyGen() = default;

BigNumPtr RSAKeyGen::randomPrime(int bits, BN_CTX* ctx) {
    const int length = bits > 0 ? (bits + 7) / 8 : 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (RAND_bytes(bytes.data(), length) != 1) throw Exception("RSAKeyGen::generateKeys () no random data");
    // A nonzero first byte keeps the number at its full byte length.
    if (bytes[0] == 0) bytes[0] = 1;
    BigNumPtr x(BN_bin2bn(bytes.data(), length, nullptr));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!x) throw std::bad_alloc();

    // Reached only with a single byte of value 1; the smallest prime takes its place.
    if (BN_cmp(x.get(), BN_value_one()) <= 0) {
        check(BN_set_word(x.get(), 2), "RSAKeyGen::generateKeys ()");
        return x;
    }
    if (!BN_is_odd(x.get())) {
        if (BN_is_word(x.get(), 2)) return x;
        check(BN_add_word(x.get(), 1), "RSAKeyGen::generateKeys ()");
    }
    // The candidate is odd here, so steps of 2 pass over even numbers only.
    for (;;) {
        const int prime = BN_check_prime(x.get(), ctx, nullptr);
        if (prime < 0) throw Exception("RSAKeyGen::generateKeys () prime test failed");
        if (prime == 1) return x;
        check(BN_add_word(x.get(), 2), "RSAKeyGen::generateKeys ()");
    }
}

std::unique_ptr<RSASecretKey> RSAKeyGen::generateKeys(int bits) {
    BigNumContext ctx = newContext();
    // An odd size gives p the extra bit: 511 splits into 256 and 255, both of which round up to 32
    // bytes.
    const int half = bits > 0 ? (bits + 1) / 2 : 0;

    BigNumPtr p;
    do {
        p = randomPrime(half, ctx.get());
    } while (!fitsExponent(p.get()));
    BigNumPtr q;
    do {
        q = randomPrime(bits - half, ctx.get());
    } while (!fitsExponent(q.get()) || BN_cmp(p.get(), q.get()) == 0);
    // Must precede the derivations below, as u is the inverse of q modulo the larger prime p.
    if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);

    BigNumPtr e = newBigNum(), n = newBigNum(), phi = newBigNum(), d = newBigNum();
    BigNumPtr p1 = copyBigNum(p.get()), q1 = copyBigNum(q.get());
    BigNumPtr dp = newBigNum(), dq = newBigNum(), u = newBigNum();
    check(BN_set_word(e.get(), kPublicExponent), "RSAKeyGen::generateKeys ()");
    check(BN_mul(n.get(), p.get(), q.get(), ctx.get()), "RSAKeyGen::generateKeys ()");
    check(BN_sub_word(p1.get(), 1) && BN_sub_word(q1.get(), 1), "RSAKeyGen::generateKeys ()");
    check(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()), "RSAKeyGen::generateKeys ()");
    // The inverse exists because fitsExponent held for both primes, leaving phi without the factor
    // 17.
    check(BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()) != nullptr, "RSAKeyGen::generateKeys ()");
    check(BN_mod(dp.get(), d.get(), p1.get(), ctx.get()), "RSAKeyGen::generateKeys ()");
    check(BN_mod(dq.get(), d.get(), q1.get(), ctx.get()), "RSAKeyGen::generateKeys ()");
    check(BN_mod_inverse(u.get(), q.get(), p.get(), ctx.get()) != nullptr, "RSAKeyGen::generateKeys ()");

    // Built before the moves, which empty the local pointers. A throw up to here leaves the
    // members with the previous pair.
    auto key = std::make_unique<RSASecretKey>(n.get(), e.get(), d.get(), p.get(), q.get(), u.get());
    n_ = std::move(n), e_ = std::move(e), d_ = std::move(d), p_ = std::move(p), q_ = std::move(q);
    dp_ = std::move(dp), dq_ = std::move(dq), u_ = std::move(u);
    return key;
}

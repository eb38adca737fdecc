/*
 * Adds the private operation to the public key by working modulo p and modulo q separately and
 * joining the halves, which is cheaper than one exponentiation modulo n. decrypt uses
 * checkOperands from the base class, then derives both reduced exponents afresh on every call, so
 * the object stays unchanged. u_ must be the inverse of q_ modulo p_, not the other way round,
 * because the joining step relies on it.
 */
#include "RSASecretKey.h"

#include <utility>

#include "Throwable.h"

using namespace rsa_detail;

RSASecretKey::RSASecretKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p,
                           const BIGNUM* q, const BIGNUM* u)
    : RSAPublicKey(n, e), d_(copyBigNum(d)), p_(copyBigNum(p)), q_(copyBigNum(q)), u_(copyBigNum(u)) {}

RSASecretKey::RSASecretKey(const RSASecretKey& other)
    : RSAPublicKey(other),
      d_(copyBigNum(other.d_.get())),
      p_(copyBigNum(other.p_.get())),
      q_(copyBigNum(other.q_.get())),
      u_(copyBigNum(other.u_.get())) {}

RSASecretKey& RSASecretKey::operator=(const RSASecretKey& other) {
    if (this != &other) {
        // All six copies exist before the first swap, so a throw changes nothing; the old numbers
        // leave with copy and are wiped.
        RSASecretKey copy(other);
        std::swap(n_, copy.n_);
        std::swap(e_, copy.e_);
        std::swap(d_, copy.d_);
        std::swap(p_, copy.p_);
        std::swap(q_, copy.q_);
        std::swap(u_, copy.u_);
    }
    return *this;
}

RSASecretKey::~RSASecretKey() = default;

BigNumPtr RSASecretKey::decrypt(const BIGNUM* c) const {
    checkOperands(c);
    const BIGNUM* p = p_.get();
    const BIGNUM* q = q_.get();
    // Requiring more than 1 keeps p - 1 and q - 1 positive, so the reductions of d below never
    // divide by zero.
    if (BN_is_negative(p) || BN_is_negative(q) || BN_cmp(p, BN_value_one()) <= 0 ||
        BN_cmp(q, BN_value_one()) <= 0 || BN_is_negative(d_.get()))
        throw IllegalArgumentException("RSA key primes are invalid");

    BigNumContext ctx = newContext();
    BigNumPtr p1 = copyBigNum(p), q1 = copyBigNum(q);
    check(BN_sub_word(p1.get(), 1) && BN_sub_word(q1.get(), 1), "RSASecretKey::decrypt ()");

    BigNumPtr dp = newBigNum(), dq = newBigNum();
    check(BN_mod(dp.get(), d_.get(), p1.get(), ctx.get()) && BN_mod(dq.get(), d_.get(), q1.get(), ctx.get()),
          "RSASecretKey::decrypt ()");
    // Private exponents: constant-time exponentiation.
    BN_set_flags(dp.get(), BN_FLG_CONSTTIME);
    BN_set_flags(dq.get(), BN_FLG_CONSTTIME);

    BigNumPtr cp = newBigNum(), cq = newBigNum(), m1 = newBigNum(), m2 = newBigNum(), h = newBigNum();
    check(BN_mod(cp.get(), c, p, ctx.get()) && BN_mod(cq.get(), c, q, ctx.get()), "RSASecretKey::decrypt ()");
    check(BN_mod_exp(m1.get(), cp.get(), dp.get(), p, ctx.get()), "RSASecretKey::decrypt ()");
    check(BN_mod_exp(m2.get(), cq.get(), dq.get(), q, ctx.get()), "RSASecretKey::decrypt ()");
    // h = u (m1 - m2) mod p, in 0 .. p - 1.
    check(BN_mod_sub(h.get(), m1.get(), m2.get(), p, ctx.get()), "RSASecretKey::decrypt ()");
    check(BN_mod_mul(h.get(), h.get(), u_.get(), p, ctx.get()), "RSASecretKey::decrypt ()");
    // m = m2 + q h
    BigNumPtr m = newBigNum();
    // Small numbers, size limits aside: p = 11, q = 3, d = 7, u = 4 and c = 13 give m1 = 7, m2 = 1
    // and h = 4 * 6 mod 11 = 2, so m = 1 + 3 * 2 = 7.
    check(BN_mul(m.get(), q, h.get(), ctx.get()), "RSASecretKey::decrypt ()");
    check(BN_add(m.get(), m.get(), m2.get()), "RSASecretKey::decrypt ()");
    return m;
}

#pragma once

#include "RSAPublicKey.h"

// RSA key pair: the public key plus the private exponent d, the larger prime p, the
// smaller prime q and u = q^-1 mod p.
class RSASecretKey : public RSAPublicKey {
public:
    // Copies all six numbers.
    RSASecretKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                 const BIGNUM* u);
    RSASecretKey(const RSASecretKey& other);
    RSASecretKey& operator=(const RSASecretKey& other);
    ~RSASecretKey() override;

    const BIGNUM* getD() const { return d_.get(); }
    const BIGNUM* getP() const { return p_.get(); }
    const BIGNUM* getQ() const { return q_.get(); }
    const BIGNUM* getU() const { return u_.get(); }

    // c^d mod n in the Chinese remainder form. c must satisfy 0 <= c < n (it comes
    // from the peer), else IllegalArgumentException.
    BigNumPtr decrypt(const BIGNUM* c) const;

private:
    BigNumPtr d_;
    BigNumPtr p_;
    BigNumPtr q_;
    BigNumPtr u_;
};

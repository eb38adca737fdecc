#pragma once

#include <memory>

#include "RSAPublicKey.h"
#include "RSASecretKey.h"

// Makes RSA key pairs with public exponent 17. Keeps the values of its last pair.
class RSAKeyGen {
public:
    RSAKeyGen();
    virtual ~RSAKeyGen();

    RSAKeyGen(const RSAKeyGen&) = delete;
    RSAKeyGen& operator=(const RSAKeyGen&) = delete;

    // A new key pair whose modulus has about bits bits (497 to 512 for 512): p the
    // larger and q the smaller prime, neither one more than a multiple of 17. The random
    // bytes of the primes come from OpenSSL's RAND_bytes.
    std::unique_ptr<RSASecretKey> generateKeys(int bits);

private:
    // The next probable prime at or above a random number of (bits + 7) / 8 bytes whose
    // first byte is not zero.
    static BigNumPtr randomPrime(int bits, BN_CTX* ctx);

    BigNumPtr n_, e_, d_, p_, q_, dp_, dq_, u_;
};

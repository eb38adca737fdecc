/*
 * Exercises RSA keys built on OpenSSL big numbers, together with two random generators. A few
 * 512-bit key pairs are generated once per suite; their tests recompute the key conditions from
 * the primes and send messages through encrypt and decrypt. Further tests build public keys from
 * fixed numbers or raw bytes, compare results with plain modular powers and expect an exception
 * for unusable keys or messages. The shift register is then stepped by hand and compared byte for
 * byte with states worked out in advance.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RSAKeyGen.h"
#include "RSAPublicKey.h"
#include "RSASecretKey.h"
#include "ShiftRegisterRandom.h"
#include "Throwable.h"
#include "X917Random.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads hex text with an optional minus sign: "11" gives 17 and "-11" gives -17. BN_hex2bn
// allocates the number because x is null, and the returned pointer owns it.
BigNumPtr number(const char* hexText) {
    BIGNUM* x = nullptr;
    BN_hex2bn(&x, hexText);
    return BigNumPtr(x);
}

BigNumPtr word(BN_ULONG w) {
    BigNumPtr x(BN_new());
    BN_set_word(x.get(), w);
    return x;
}

// Scratch space for the BN calls, freed on scope exit even when an ASSERT leaves the test early.
struct Ctx {
    BN_CTX* ctx = BN_CTX_new();
    ~Ctx() { BN_CTX_free(ctx); }
};

class GeneratedKey : public ::testing::Test {
protected:
    // Runs once for the whole suite, as prime search is costly. The tests share these keys and
    // must leave them unchanged.
    static void SetUpTestSuite() {
        RSAKeyGen gen;
        for (int i = 0; i < 4; ++i) keys_.push_back(gen.generateKeys(512));
    }
    static void TearDownTestSuite() { keys_.clear(); }
    static std::vector<std::unique_ptr<RSASecretKey>> keys_;
};

std::vector<std::unique_ptr<RSASecretKey>> GeneratedKey::keys_;

TEST_F(GeneratedKey, MeetsTheConditionsOfTheKeyExchange) {
    Ctx c;
    for (const auto& key : keys_) {
        const BIGNUM *p = key->getP(), *q = key->getQ();
        EXPECT_TRUE(BN_is_word(key->getExponent(), 17));
        // The modulus may fall up to 15 bits short of the 512 asked for.
        EXPECT_GE(key->getBitLength(), 497);
        EXPECT_LE(key->getBitLength(), 512);
        EXPECT_GT(BN_cmp(p, q), 0) << "p is the larger prime";
        EXPECT_EQ(BN_check_prime(p, c.ctx, nullptr), 1);
        EXPECT_EQ(BN_check_prime(q, c.ctx, nullptr), 1);
        // 17 is prime, so the gcd is 1 unless 17 divides p - 1, that is unless p mod 17 is 1. A
        // prime such as 103 = 6 * 17 + 1 would fail, since 17 then has no inverse mod p - 1.
        EXPECT_NE(BN_mod_word(p, 17), 1u) << "gcd(p - 1, 17) = 1";
        EXPECT_NE(BN_mod_word(q, 17), 1u) << "gcd(q - 1, 17) = 1";

        BigNumPtr n(BN_new()), p1(BN_dup(p)), q1(BN_dup(q)), phi(BN_new()), ed(BN_new()), uq(BN_new());
        BN_mul(n.get(), p, q, c.ctx);
        EXPECT_EQ(BN_cmp(n.get(), key->getModulus()), 0);
        BN_sub_word(p1.get(), 1);
        BN_sub_word(q1.get(), 1);
        BN_mul(phi.get(), p1.get(), q1.get(), c.ctx);
        BN_mod_mul(ed.get(), key->getExponent(), key->getD(), phi.get(), c.ctx);
        EXPECT_TRUE(BN_is_one(ed.get())) << "e d = 1 mod (p - 1)(q - 1)";
        // u is the constant that joins the partial results mod p and mod q when decryption works
        // with remainders.
        BN_mod_mul(uq.get(), key->getU(), q, p, c.ctx);
        EXPECT_TRUE(BN_is_one(uq.get())) << "u = q^-1 mod p";
    }
    EXPECT_NE(BN_cmp(keys_[0]->getModulus(), keys_[1]->getModulus()), 0) << "every pair is new";
}

TEST_F(GeneratedKey, RoundTripsSmallAndLargeNumbers) {
    Ctx c;
    for (const auto& key : keys_) {
        const BIGNUM* n = key->getModulus();
        std::vector<BigNumPtr> messages;
        // 0 and 1 are their own powers, so they encrypt to themselves and must still come back
        // unchanged.
        messages.push_back(word(0));
        messages.push_back(word(1));
        messages.push_back(number("0123456789ABCDEF"));  // a DES key's 8 bytes
        // Gives n - 1, n - 2 and n - 12345, at the upper end of the permitted range.
        for (BN_ULONG below : {1, 2, 12345}) {
            BigNumPtr m(BN_dup(n));
            BN_sub_word(m.get(), below);
            messages.push_back(std::move(m));
        }
        BigNumPtr r(BN_new());
        BN_rand_range(r.get(), n);
        messages.push_back(std::move(r));

        for (const auto& m : messages) {
            BigNumPtr cipher = key->encrypt(m.get());
            ASSERT_NE(cipher, nullptr);
            EXPECT_LT(BN_cmp(cipher.get(), n), 0);
            BigNumPtr back = key->decrypt(cipher.get());
            EXPECT_EQ(BN_cmp(back.get(), m.get()), 0);
            // The remainder form agrees with the plain private power.
            BigNumPtr plain(BN_new());
            BN_mod_exp(plain.get(), cipher.get(), key->getD(), n, c.ctx);
            EXPECT_EQ(BN_cmp(plain.get(), back.get()), 0);
        }
        // The public half alone, as the peer gets it, encrypts the same.
        RSAPublicKey pub(key->getModulus(), key->getExponent());
        BigNumPtr viaPub = pub.encrypt(messages[2].get());
        BigNumPtr viaPair = key->encrypt(messages[2].get());
        EXPECT_EQ(BN_cmp(viaPub.get(), viaPair.get()), 0);
    }
}

TEST_F(GeneratedKey, DecryptRefusesNumbersNotBelowTheModulus) {
    const auto& key = keys_[0];
    // n itself is the smallest number refused; n + 1, -5 and null complete the set.
    BigNumPtr n(BN_dup(key->getModulus())), above(BN_dup(key->getModulus())), negative(BN_new());
    BN_add_word(above.get(), 1);
    BN_set_word(negative.get(), 5);
    BN_set_negative(negative.get(), 1);
    EXPECT_THROW(key->decrypt(n.get()), IllegalArgumentException);
    EXPECT_THROW(key->decrypt(above.get()), IllegalArgumentException);
    EXPECT_THROW(key->decrypt(negative.get()), IllegalArgumentException);
    EXPECT_THROW(key->decrypt(nullptr), IllegalArgumentException);
}

TEST(RSAPublicKey, KnownAnswer) {
    // n = (2^64 - 59) (2^61 - 1), both prime; 3^17 mod n.
    BigNumPtr p = number("FFFFFFFFFFFFFFC5"), q = number("1FFFFFFFFFFFFFFF"), n(BN_new());
    Ctx c;
    BN_mul(n.get(), p.get(), q.get(), c.ctx);
    // The temporary made by word(17) is gone after this statement, so the key has to keep its own
    // copy of the exponent.
    RSAPublicKey key(n.get(), word(17).get());
    BigNumPtr out = key.encrypt(word(3).get());
    EXPECT_TRUE(BN_is_word(out.get(), 129140163)) << "3^17 below n stays as it is";
    // A 97-bit number: its 17th power is far longer than the 125-bit modulus, so this case needs
    // the reduction that 3^17 does not.
    BigNumPtr m = number("123456789ABCDEF0123456789");
    BigNumPtr expected(BN_new());
    BN_mod_exp(expected.get(), m.get(), word(17).get(), n.get(), c.ctx);
    EXPECT_EQ(BN_cmp(key.encrypt(m.get()).get(), expected.get()), 0);
}

// The three numbers are hex text for number(). The name becomes part of the test name, where
// googletest wants letters, digits and underscores, unique in the table.
struct BadKeyCase {
    const char* name;
    const char* modulus;
    const char* exponent;
    const char* message;
};

// Keys and numbers from the peer that must fail cleanly instead of dividing by zero.
const BadKeyCase kBadKeys[] = {
    {"ZeroModulus", "0", "11", "5"},
    {"EvenModulus", "10000000000000000000000000000000000000000000000000000000000000000", "11", "5"},
    {"ModulusBelow2Pow64", "FFFFFFFFFFFFFFFF", "11", "5"},
    {"NegativeModulus", "-1000000000000000000000000000000000000000000000000000000000000000F", "11", "5"},
    {"ZeroExponent", "1000000000000000000000000000000000000000000000000000000000000000F", "0", "5"},
    {"NegativeExponent", "1000000000000000000000000000000000000000000000000000000000000000F", "-11", "5"},
    {"MessageEqualsModulus", "1000000000000000000000000000000000000000000000000000000000000000F", "11",
     "1000000000000000000000000000000000000000000000000000000000000000F"},
    {"MessageAboveModulus", "1000000000000000000000000000000000000000000000000000000000000000F", "11",
     "20000000000000000000000000000000000000000000000000000000000000000"},
    {"NegativeMessage", "1000000000000000000000000000000000000000000000000000000000000000F", "11", "-5"},
};

class RSABadKey : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(RSABadKey, EncryptThrowsIllegalArgument) {
    const BadKeyCase& c = GetParam();
    // The constructor has to accept every row without throwing; the refusal is expected from
    // encrypt.
    RSAPublicKey key(number(c.modulus).get(), number(c.exponent).get());
    EXPECT_THROW(key.encrypt(number(c.message).get()), IllegalArgumentException);
}

INSTANTIATE_TEST_SUITE_P(Peer, RSABadKey, ::testing::ValuesIn(kBadKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RSAPublicKey, OversizedModulusRefused) {
    // With a limit of 4k bits this is a 1, k zero digits and a 1, or 4k + 5 bits. The final 1
    // keeps the number odd, so only its size can be the cause of the refusal.
    std::string big = "1" + std::string(RSAPublicKey::kMaxModulusBits / 4, '0') + "1";
    RSAPublicKey key(number(big.c_str()).get(), word(17).get());
    EXPECT_THROW(key.encrypt(word(5).get()), IllegalArgumentException);
}

TEST(RSAPublicKey, FromBytesCopiesAndCompares) {
    // The leading zero byte adds nothing to the value: 11 significant bytes with the top bit set
    // give the 88 bits checked below, and the key equals one made without that byte.
    const Bytes modulus = {0x00, 0xC3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0B};
    const Bytes exponent = {0x11};
    RSAPublicKey fromBytes(modulus.data(), static_cast<int32_t>(modulus.size()), exponent.data(), 1);
    BigNumPtr n = number("C30102030405060708090B");
    RSAPublicKey fromNumbers(n.get(), word(17).get());
    EXPECT_TRUE(fromBytes == fromNumbers);
    EXPECT_EQ(fromBytes.getBitLength(), 88);

    RSAPublicKey copy(fromBytes);
    EXPECT_TRUE(copy == fromBytes);
    EXPECT_NE(copy.getModulus(), fromBytes.getModulus()) << "a copy owns its own numbers";

    RSAPublicKey other(n.get(), word(3).get());
    EXPECT_TRUE(other != fromBytes);
    other = fromBytes;
    EXPECT_TRUE(other == fromBytes);

    EXPECT_THROW(RSAPublicKey(modulus.data(), -1, exponent.data(), 1), IllegalArgumentException);
    RSAPublicKey::deleteBigNum(nullptr);
}

TEST(RSASecretKey, CopiesAreIndependent) {
    RSAKeyGen gen;
    std::unique_ptr<RSASecretKey> key = gen.generateKeys(512);
    RSASecretKey copy(*key);
    // The original goes first, so a copy sharing its numbers would now point at freed memory.
    key.reset();
    BigNumPtr m = number("0123456789ABCDEF");
    BigNumPtr c = copy.encrypt(m.get());
    EXPECT_EQ(BN_cmp(copy.decrypt(c.get()).get(), m.get()), 0);
}

Bytes stateOf(ShiftRegisterRandom& r) {
    auto s = r.getState();
    return Bytes(s.get(), s.get() + r.getSeedLength());
}

TEST(ShiftRegisterRandom, SeedAndSteps) {
    const Bytes zero(20, 0);
    ShiftRegisterRandom fromZero(zero.data(), 20);
    Bytes expected(20, 0);
    // With no bit set the register would never change, as the feedback acts only when a 1 is
    // shifted out, so the first byte becomes 1.
    expected[0] = 0x01;
    EXPECT_EQ(stateOf(fromZero), expected);
    EXPECT_EQ(fromZero.getSeedLength(), 20);

    Bytes high(24);
    for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(0x80 + 5 * i);
    ShiftRegisterRandom fromHigh(high.data(), 24);
    // Of a 24-byte seed only the first 20 bytes enter the state.
    EXPECT_EQ(stateOf(fromHigh), Bytes(high.begin(), high.begin() + 20)) << "bytes of 0x80 and above kept";

    // Shifted-out 0: a plain right shift across the words.
    Bytes even(20, 0);
    even[0] = 0x80;
    even[4] = 0x01;
    even[19] = 0x02;
    ShiftRegisterRandom a(even.data(), 20);
    a.step();
    Bytes afterA(20, 0);
    // The low bit of byte 4 moves into the top bit of byte 5, across a word boundary.
    afterA[0] = 0x40;
    afterA[5] = 0x80;
    afterA[19] = 0x01;
    EXPECT_EQ(stateOf(a), afterA);
    // Shifted-out 1: the feedback sets bits 159, 158 and 30.
    a.step();
    Bytes afterB(20, 0);
    // Byte 0 holds bits 159 to 152, so bits 159 and 158 are 0xC0 there; the result is 0xE0. Bit 30
    // is 0x40 in byte 16.
    afterB[0] = 0x20 ^ 0xC0;
    afterB[5] = 0x40;
    afterB[16] = 0x40;
    EXPECT_EQ(stateOf(a), afterB);
}

TEST(ShiftRegisterRandom, ShortSeedRefused) {
    const Bytes seed(19, 1);
    try {
        ShiftRegisterRandom r(seed.data(), 19);
        // Reached only if the short seed was accepted.
        FAIL();
    } catch (const IllegalArgumentException& e) {
        EXPECT_STREQ(e.getMessage(), "The seed byte array must be at least twenty bytes.");
    }
}

TEST(X917Random, ValuesMoveOn) {
    X917Random r(0x0123456789ABCDEFull, 0x1111111111111111ull);
    const uint64_t first = r.next(), second = r.next(), third = r.next();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
}

}  // namespace

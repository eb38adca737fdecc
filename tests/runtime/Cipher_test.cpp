/*
 * Checks DES, triple DES and CBC chaining against known answers, against one another and against
 * OpenSSL. The tables hold keys and hex text; hex turns the text into bytes, and encryptAll and
 * decryptAll run a cipher through the Cipher interface and return vectors to compare. A DES object
 * can serve one check after another, but a CBCCipher carries its chaining value from call to call,
 * so a test that must start at the IV again builds a new object. Its encrypting and decrypting
 * chains are apart, which lets one object make a round trip.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CBCCipher.h"
#include "DES.h"
#include "EDECipher.h"
#include "Throwable.h"
#include "TripleDES.h"
#include "TripleDESCBC.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two digits make one byte, so "4E6F" becomes 0x4E, 0x6F. An empty text gives an empty vector, and
// a lone last digit is dropped because the loop needs a full pair.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// The size of the result comes back through length and not from the input: filling the last block
// can make it longer, as when 9 bytes give 16.
Bytes encryptAll(Cipher& c, const Bytes& in) {
    int length = -1;
    auto out = c.encrypt(in.data(), 0, static_cast<int>(in.size()), length);
    return Bytes(out.get(), out.get() + length);
}

// decrypt reports no size, so the result is taken to be as long as the input. Fill added by
// encrypting therefore stays at the end of what is returned.
Bytes decryptAll(Cipher& c, const Bytes& in) {
    auto out = c.decrypt(in.data(), 0, static_cast<int>(in.size()));
    return Bytes(out.get(), out.get() + in.size());
}

// Published DES known-answer values (FIPS 81 / NBS validation sets).
struct DesCase {
    const char* name;
    // The first key byte sits in the highest eight bits: 0x0123456789ABCDEF stands for the bytes
    // 01 23 45 67 89 AB CD EF.
    uint64_t key;
    const char* plain;
    const char* cipher;
};

// The first two rows share key and first block, and so the first eight bytes of ciphertext,
// 3FA40E8A984D4815: without chaining a block does not depend on its neighbours.
const DesCase kDesCases[] = {
    {"NowIsT", 0x0123456789ABCDEFull, "4E6F772069732074", "3FA40E8A984D4815"},
    {"NowIsTheTimeForAll", 0x0123456789ABCDEFull, "4E6F77206973207468652074696D6520666F7220616C6C20",
     "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    {"Textbook", 0x133457799BBCDFF1ull, "0123456789ABCDEF", "85E813540F0AB405"},
    {"ZeroKeyZeroData", 0x0000000000000000ull, "0000000000000000", "8CA64DE9C1B123A7"},
    {"OnesKeyOnesData", 0xFFFFFFFFFFFFFFFFull, "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"Key3000", 0x3000000000000000ull, "1000000000000001", "958E6E627A05557B"},
    {"Key1111", 0x1111111111111111ull, "1111111111111111", "F40379AB9E0EC533"},
    {"Key0123Data1111", 0x0123456789ABCDEFull, "1111111111111111", "17668DFC7292532D"},
    {"Key1111Data0123", 0x1111111111111111ull, "0123456789ABCDEF", "8A5AE1F81AB8F2DD"},
    {"KeyFEDC", 0xFEDCBA9876543210ull, "0123456789ABCDEF", "ED39D950FA74BCC4"},
    {"Key7CA1", 0x7CA110454A1A6E57ull, "01A1D6D039776742", "690F5B0D9A26939B"},
    {"Key0131", 0x0131D9619DC1376Eull, "5CD54CA83DEF57DA", "7A389D10354BD271"},
    // Parity bits are ignored: the same key with every parity bit flipped.
    {"ParityIgnored", 0x0123456789ABCDEFull ^ 0x0101010101010101ull, "4E6F772069732074", "3FA40E8A984D4815"},
};

class DesKnownAnswer : public ::testing::TestWithParam<DesCase> {};

TEST_P(DesKnownAnswer, EncryptsAndDecrypts) {
    const DesCase& c = GetParam();
    DES des(c.key);
    EXPECT_EQ(encryptAll(des, hex(c.plain)), hex(c.cipher));
    EXPECT_EQ(decryptAll(des, hex(c.cipher)), hex(c.plain));
    // The block operations at offsets give the same and touch nothing around the block.
    const Bytes p = hex(c.plain), x = hex(c.cipher);
    // The input block starts at offset 3. The output has 5 guard bytes, 8 for the block and 2 more
    // guard bytes; a write outside the block would change one of the 0xEE values checked below.
    Bytes in(3, 0xEE), out(5 + 8 + 2, 0xEE);
    // Takes the first block alone, since a row may hold several: NowIsTheTimeForAll has three.
    in.insert(in.end(), p.begin(), p.begin() + 8);
    des.encryptBlock(in.data(), 3, out.data(), 5);
    EXPECT_EQ(Bytes(out.begin() + 5, out.begin() + 13), Bytes(x.begin(), x.begin() + 8));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Bytes(5, 0xEE));
    EXPECT_EQ(Bytes(out.begin() + 13, out.end()), Bytes(2, 0xEE));
    // Source and destination are the same bytes here, so decryptBlock has to work in place.
    des.decryptBlock(out.data(), 5, out.data(), 5);
    EXPECT_EQ(Bytes(out.begin() + 5, out.begin() + 13), Bytes(p.begin(), p.begin() + 8));
}

// The row's name becomes part of the test name. GoogleTest wants such names unique within the
// suite and made of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Vectors, DesKnownAnswer, ::testing::ValuesIn(kDesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// NIST SP 800-67 example and its two-key form, both directions.
struct EdeCase {
    const char* name;
    uint64_t k1, k2, k3;
    const char* plain;
    const char* cipher;
};

// In the second row k3 repeats k1. That is the form the two-key constructor stands for, and the
// test uses the equality to decide whether to try that constructor.
const EdeCase kEdeCases[] = {
    {"ThreeKeys", 0x0123456789ABCDEFull, 0x23456789ABCDEF01ull, 0x456789ABCDEF0123ull,
     "54686520717566636B2062726F776E20666F78206A756D70", "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"},
    {"TwoKeys", 0x0123456789ABCDEFull, 0x23456789ABCDEF01ull, 0x0123456789ABCDEFull,
     "54686520717566636B2062726F776E20666F78206A756D70", "C44862F70CF2FBDC9077D0909FA91B884CABD61FC58E0CBB"},
};

class EdeKnownAnswer : public ::testing::TestWithParam<EdeCase> {};

TEST_P(EdeKnownAnswer, TripleDESAndEDEOverThreeDES) {
    const EdeCase& c = GetParam();
    TripleDES tdes(c.k1, c.k2, c.k3);
    EXPECT_EQ(encryptAll(tdes, hex(c.plain)), hex(c.cipher));
    EXPECT_EQ(decryptAll(tdes, hex(c.cipher)), hex(c.plain));

    // Builds the same cipher from three separate DES objects. It must agree with TripleDES on the
    // same vectors, which ties the two implementations together.
    DES a(c.k1), b(c.k2), d(c.k3);
    EDECipher ede(a, b, d);
    EXPECT_EQ(ede.getBlockSize(), 8);
    EXPECT_EQ(encryptAll(ede, hex(c.plain)), hex(c.cipher));
    EXPECT_EQ(decryptAll(ede, hex(c.cipher)), hex(c.plain));

    if (c.k1 == c.k3) {
        TripleDES twoKey(c.k1, c.k2);
        EXPECT_EQ(encryptAll(twoKey, hex(c.plain)), hex(c.cipher));
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, EdeKnownAnswer, ::testing::ValuesIn(kEdeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Triple DES encrypts with the first key, decrypts with the second and encrypts with the third.
// With equal keys the first two steps cancel out and one DES encryption remains, so the single DES
// table serves as the expected result.
TEST(TripleDES, EqualKeysCollapseToSingleDES) {
    for (const DesCase& c : kDesCases) {
        TripleDES tdes(c.key, c.key);
        EXPECT_EQ(encryptAll(tdes, hex(c.plain)), hex(c.cipher)) << c.name;
        EXPECT_EQ(decryptAll(tdes, hex(c.cipher)), hex(c.plain)) << c.name;
    }
}

// FIPS 81 CBC example, and the same chained through TripleDESCBC (zero chaining values).
struct CbcCase {
    const char* name;
    // When true, the test uses a TripleDESCBC with three fixed keys, and the row's key and iv do
    // not reach it. With zero chaining values its first ciphertext block, A826FD8CE53B855F, equals
    // that of the unchained ThreeKeys row; the later blocks differ.
    bool triple;
    uint64_t key;
    const char* iv;
    const char* plain;
    const char* cipher;
};

const CbcCase kCbcCases[] = {
    {"DesNowIsTheTime", false, 0x0123456789ABCDEFull, "1234567890ABCDEF",
     "4E6F77206973207468652074696D6520666F7220616C6C20", "E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"},
    {"DesSingleBlock", false, 0x0123456789ABCDEFull, "1234567890ABCDEF", "0000000541555555",
     "7CAF20031E80A7C6"},
    {"TripleDesZeroIv", true, 0, "0000000000000000", "54686520717566636B2062726F776E20666F78206A756D70",
     "A826FD8CE53B855F854B649A0A3903C970D563820AFE8B35"},
};

class CbcKnownAnswer : public ::testing::TestWithParam<CbcCase> {};

TEST_P(CbcKnownAnswer, WholeBufferAndBlockByBlock) {
    const CbcCase& c = GetParam();
    const Bytes plain = hex(c.plain), expected = hex(c.cipher), iv = hex(c.iv);
    // Returns a new object at the start of both its chains on each call. The return type is
    // spelled out because the two branches make different pointer types, which a lambda could not
    // deduce to one.
    auto make = [&](DES& inner) -> std::unique_ptr<CBCCipher> {
        if (c.triple)
            return std::make_unique<TripleDESCBC>(0x0123456789ABCDEFull, 0x23456789ABCDEF01ull,
                                                  0x456789ABCDEF0123ull);
        return std::make_unique<CBCCipher>(inner, iv.data());
    };
    DES des(c.key);

    auto whole = make(des);
    EXPECT_EQ(whole->getBlockSize(), 8);
    EXPECT_EQ(encryptAll(*whole, plain), expected);
    EXPECT_EQ(decryptAll(*whole, expected), plain);

    // A new object is needed: the chains of whole have already moved on to the last ciphertext
    // block, so its next result would not match the table.
    auto blockwise = make(des);
    Bytes out(plain.size()), back(plain.size());
    // The blocks must go in ascending order, as each one is mixed with the ciphertext of the one
    // before it.
    for (size_t i = 0; i < plain.size(); i += 8)
        blockwise->encryptBlock(plain.data(), int(i), out.data(), int(i));
    EXPECT_EQ(out, expected);
    for (size_t i = 0; i < out.size(); i += 8)
        blockwise->decryptBlock(out.data(), int(i), back.data(), int(i));
    EXPECT_EQ(back, plain);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CbcKnownAnswer, ::testing::ValuesIn(kCbcCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FillCase {
    const char* name;
    bool cbc;
    const char* plain;
    const char* cipher;
};

// The last partial block is filled with 0x55 before encryption.
const FillCase kFillCases[] = {
    {"Empty", false, "", ""},
    {"OneBlockNoFill", false, "4E6F772069732074", "3FA40E8A984D4815"},
    // "Now is t" + "h" + seven 0x55.
    {"NineBytes", false, "4E6F77206973207468", "3FA40E8A984D48154C53A609EFC8C2B2"},
    // "Now is the time for all" + one 0x55, chained.
    {"CbcTwentyThree", true, "4E6F77206973207468652074696D6520666F7220616C6C",
     "E5C7CDDE872BF27C43E934008C389C0F53BD9DD854E28F9D"},
};

class CipherFill : public ::testing::TestWithParam<FillCase> {};

// Filling happens only when the last block is incomplete: 0 bytes stay 0 and 8 stay 8, while 9
// become 16 and 23 become 24. Nothing in the output tells how much was added, so a caller has to
// know the real length.
TEST_P(CipherFill, LastBlockFilledWith55) {
    const FillCase& c = GetParam();
    DES des(0x0123456789ABCDEFull);
    const Bytes iv = hex("1234567890ABCDEF");
    CBCCipher cbc(des, iv.data());
    // The cast gives both branches a common type. DES and CBCCipher are different classes, and the
    // conditional needs one Cipher lvalue to bind the reference to.
    Cipher& cipher = c.cbc ? static_cast<Cipher&>(cbc) : des;
    const Bytes plain = hex(c.plain);
    const Bytes expected = hex(c.cipher);
    EXPECT_EQ(encryptAll(cipher, plain), expected);
    EXPECT_EQ(static_cast<int>(expected.size()) % 8, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CipherFill, ::testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cipher, EncryptHonoursOffset) {
    DES des(0x0123456789ABCDEFull);
    Bytes in = hex("AAAA4E6F77206973207468");
    int length = 0;
    // Skips the two AA bytes and encrypts the nine after them. The second block is 68 and seven
    // fill bytes, so decrypting from offset 8 below shows the fill is still there.
    auto out = des.encrypt(in.data(), 2, 9, length);
    EXPECT_EQ(Bytes(out.get(), out.get() + length), hex("3FA40E8A984D48154C53A609EFC8C2B2"));
    auto back = des.decrypt(out.get(), 8, 8);
    EXPECT_EQ(Bytes(back.get(), back.get() + 8), hex("6855555555555555"));
}

TEST(Cipher, RefusesLengthsThatLeaveTheBuffer) {
    DES des(0x0123456789ABCDEFull);
    Bytes buf(16);
    int length = 0;
    // Decrypting takes whole blocks, so a length that is negative or no multiple of 8 is refused
    // and not rounded.
    for (int bad : {-1, 1, 7, 9, 15})
        EXPECT_THROW(des.decrypt(buf.data(), 0, bad), IllegalArgumentException) << bad;
    EXPECT_THROW(des.decrypt(buf.data(), -8, 8), IllegalArgumentException);
    EXPECT_THROW(des.encrypt(buf.data(), 0, -1, length), IllegalArgumentException);
    // A length of 4 would be fine for encrypting, which fills up the block; it is the negative
    // offset that must be refused.
    EXPECT_THROW(des.encrypt(buf.data(), -1, 4, length), IllegalArgumentException);
    auto empty = des.decrypt(buf.data(), 0, 0);
    // Zero length is valid and still yields a pointer that is not null.
    EXPECT_NE(empty, nullptr);
}

// One object serves both directions: the two chains are separate and run on across calls.
TEST(CBCCipher, ChainsRunOnAndStaySeparate) {
    const Bytes iv = hex("1234567890ABCDEF");
    DES des(0x0123456789ABCDEFull);
    CBCCipher writer(des, iv.data());
    CBCCipher reader(des, iv.data());
    const Bytes plain = hex("4E6F77206973207468652074696D6520666F7220616C6C20");

    Bytes first = encryptAll(writer, Bytes(plain.begin(), plain.begin() + 8));
    // Decrypting in this object's own other direction does not disturb its encrypting chain.
    Bytes echo = decryptAll(writer, hex("0000000000000000"));
    (void)echo;
    // Goes on from the first ciphertext block. Had the decryption in between touched this chain,
    // the joined result would differ from the 24 bytes expected.
    Bytes rest = encryptAll(writer, Bytes(plain.begin() + 8, plain.end()));
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6"));

    // Out of order the chain is wrong: the second block first does not give its plaintext.
    Bytes second(first.begin() + 8, first.begin() + 16);
    // Decrypting mixes in the previous ciphertext block, but reader still holds the IV at this
    // point.
    EXPECT_NE(decryptAll(reader, second), Bytes(plain.begin() + 8, plain.begin() + 16));

    // reader has taken in a block by now and can no longer start at the IV, so the ordered run
    // gets its own object.
    CBCCipher inOrder(des, iv.data());
    for (size_t i = 0; i < first.size(); i += 8) {
        EXPECT_EQ(decryptAll(inOrder, Bytes(first.begin() + i, first.begin() + i + 8)),
                  Bytes(plain.begin() + i, plain.begin() + i + 8));
    }
}

TEST(CBCCipher, DecryptBlockInPlace) {
    const Bytes iv = hex("1234567890ABCDEF");
    DES des(0x0123456789ABCDEFull);
    CBCCipher cbc(des, iv.data());
    Bytes buf = hex("E5C7CDDE872BF27C43E934008C389C0F");
    // The plaintext overwrites the ciphertext that the next block needs as its chaining value. The
    // cipher must keep a copy before it writes, or the second call would give wrong bytes.
    cbc.decryptBlock(buf.data(), 0, buf.data(), 0);
    cbc.decryptBlock(buf.data(), 8, buf.data(), 8);
    EXPECT_EQ(buf, hex("4E6F77206973207468652074696D6520"));
}

TEST(CBCCipher, OverNonDesInnerCipher) {
    // The generic path (no DES shortcut) through an EDE of one key equals DES-CBC.
    const Bytes iv = hex("1234567890ABCDEF");
    DES des(0x0123456789ABCDEFull);
    EDECipher ede(des, des, des);
    CBCCipher cbc(ede, iv.data());
    const Bytes plain = hex("4E6F77206973207468652074696D6520666F7220616C6C20");
    const Bytes expected = hex("E5C7CDDE872BF27C43E934008C389C0F683788499A7C05F6");
    EXPECT_EQ(encryptAll(cbc, plain), expected);
    EXPECT_EQ(decryptAll(cbc, expected), plain);
}

// The lowest bit of a key byte is set or cleared so that the byte has an odd number of ones. 0x22
// has two ones and becomes 0x23, 0xFF has eight and becomes 0xFE, and 0x80 has one and stays.
TEST(DES, FixParity) {
    struct {
        uint64_t key, fixed;
    } const cases[] = {
        {0x0123456789ABCDEFull, 0x0123456789ABCDEFull}, {0x0000000000000000ull, 0x0101010101010101ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFEFEFEFEFEFEFEFEull}, {0x0022446688AACCEEull, 0x0123456789ABCDEFull},
        {0x133457799BBCDFF1ull, 0x133457799BBCDFF1ull}, {0x8001020304050607ull, 0x8001020204040707ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DES::fixParity(c.key), c.fixed) << std::hex << c.key;
        EXPECT_EQ(DES::hasOddParity(c.key), c.key == c.fixed) << std::hex << c.key;
        // The upper seven bits of each byte, which are the real key bits, must come through
        // unchanged.
        EXPECT_EQ(DES::fixParity(c.key) & ~0x0101010101010101ull, c.key & ~0x0101010101010101ull);
    }
}

// Cross-check against OpenSSL's DES-CBC, which OpenSSL 3 has only in its legacy provider.
class OpenSSLLegacy : public ::testing::Test {
protected:
    // Loads the provider into a library context of its own, so the default context stays as it
    // was. A skip here leaves the test body out, but TearDown still runs.
    void SetUp() override {
        ctx_ = OSSL_LIB_CTX_new();
        ASSERT_NE(ctx_, nullptr);
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        if (legacy_ == nullptr) GTEST_SKIP() << "OpenSSL legacy provider cannot be loaded (Debian: libssl3)";
        cipher_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
        if (cipher_ == nullptr) GTEST_SKIP() << "DES-CBC not offered by the legacy provider";
    }
    // Releases in the reverse order of SetUp. After an early skip some handles are still null: the
    // two free functions accept that, and the provider is checked first.
    void TearDown() override {
        EVP_CIPHER_free(cipher_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(ctx_);
    }

    // Runs the pieces through one context, so OpenSSL's chain also goes on from piece to piece.
    // Padding is off and pieces are whole blocks, so no final call is needed to get the last bytes
    // out.
    Bytes openssl(bool encrypt, const Bytes& key, const Bytes& iv, const std::vector<Bytes>& pieces) {
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EXPECT_EQ(EVP_CipherInit_ex2(c, cipher_, key.data(), iv.data(), encrypt ? 1 : 0, nullptr), 1);
        EVP_CIPHER_CTX_set_padding(c, 0);
        Bytes out;
        for (const Bytes& p : pieces) {
            // EVP_CipherUpdate may need up to a block more room than its input; n says how much it
            // wrote.
            Bytes part(p.size() + 8);
            int n = 0;
            EXPECT_EQ(EVP_CipherUpdate(c, part.data(), &n, p.data(), static_cast<int>(p.size())), 1);
            out.insert(out.end(), part.begin(), part.begin() + n);
        }
        EVP_CIPHER_CTX_free(c);
        return out;
    }

    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
};

TEST_F(OpenSSLLegacy, DesCbcAgreesOnRandomKeysAndData) {
    // A fixed seed makes the same keys and data on each run, so a failing round can be repeated.
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 50; ++round) {
        const uint64_t key = rng();
        Bytes keyBytes(8), iv(8);
        // Highest byte first: the shift is 56 for byte 0 and 0 for byte 7, matching the order in
        // which DES takes its integer key.
        for (int i = 0; i < 8; ++i) keyBytes[i] = static_cast<uint8_t>(key >> (56 - 8 * i));
        for (auto& b : iv) b = static_cast<uint8_t>(rng());
        // A few calls of whole blocks each: the chains run on from call to call.
        std::vector<Bytes> pieces;
        Bytes all;
        for (int calls = 1 + round % 4; calls > 0; --calls) {
            // From 0 to 39 blocks, so an empty call can occur and must leave the chain as it was.
            Bytes p(8 * (rng() % 40));
            for (auto& b : p) b = static_cast<uint8_t>(rng());
            all.insert(all.end(), p.begin(), p.end());
            pieces.push_back(p);
        }

        DES des(key);
        CBCCipher cbc(des, iv.data());
        Bytes ours;
        for (const Bytes& p : pieces) {
            Bytes c = encryptAll(cbc, p);
            ours.insert(ours.end(), c.begin(), c.end());
        }
        const Bytes theirs = openssl(true, keyBytes, iv, pieces);
        ASSERT_EQ(ours, theirs) << "round " << round;

        Bytes back;
        // Decrypts with the object that did the encrypting, whose other chain is still at the IV.
        // Pieces of 1 to 9 blocks put the call borders in other places than before, which must not
        // matter.
        for (size_t at = 0; at < ours.size();) {
            const size_t n = std::min<size_t>(ours.size() - at, 8 * (1 + rng() % 9));
            Bytes d = decryptAll(cbc, Bytes(ours.begin() + at, ours.begin() + at + n));
            back.insert(back.end(), d.begin(), d.end());
            at += n;
        }
        EXPECT_EQ(back, all) << "round " << round;
        EXPECT_EQ(openssl(false, keyBytes, iv, {theirs}), all) << "round " << round;
    }
}

}  // namespace

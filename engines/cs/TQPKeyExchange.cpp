/*
 * Runs both halves of a handshake that moves a DES key and vector under the client's RSA key, then
 * proves with three encrypted blocks that both sides hold the same cipher. Each half stacks data
 * streams on buffered streams, so every message ends with a flush before the other side is
 * awaited. The client's methods must be called in the order sendPublicKey, receiveKeys,
 * sendChallenge, answerHost; the host's run keeps the matching order. The CBC cipher carries its
 * chaining from block to block, so a skipped or repeated block would put the two sides out of
 * step.
 */
#include "TQPKeyExchange.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <new>
#include <vector>

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CBCCipher.h"
#include "CS_Exception.h"
#include "DES.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "RSAKeyGen.h"
#include "RSAPublicKey.h"
#include "RSASecretKey.h"
#include "Throwable.h"

namespace veltrane {

namespace TQPChallenge {

// A challenge of 41 is answered with 42, and that answer with 43; the largest 64-bit value wraps
// to 0.
uint64_t answer(uint64_t value) { return value + 1; }

uint64_t make() {
    uint8_t bytes[8];
    // RAND_bytes reports success only with 1; on any other result the buffer must not be used as
    // random data.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Exception(L"No random data for the key exchange.");
    uint64_t value = readBigEndian(bytes);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return value;
}

uint64_t readBigEndian(const uint8_t bytes[8]) {
    uint64_t value = 0;
    // Each step moves the earlier bytes up by 8 bits: final bytes 01 02 after six zeros give
    // 0x0102, which is 258.
    for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
    return value;
}

void writeBigEndian(uint64_t value, uint8_t bytes[8]) {
    // Filled from the end, since the cast keeps only the low 8 bits: 258 puts 02 in byte 7 and 01
    // in byte 6.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace TQPChallenge

namespace {

BigNumPtr toBigNum(const uint8_t* bytes, int length) {
    // With a null target BN_bin2bn allocates the number itself, so a null result means the
    // allocation failed.
    BigNumPtr n(BN_bin2bn(bytes, length, nullptr));
    if (!n) throw std::bad_alloc();
    return n;
}

// Leading zero bytes are lost, so the result can be shorter than the bytes the number was made
// from, and zero gives an empty vector.
std::vector<uint8_t> toBytes(const BIGNUM* n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(n)));
    if (!bytes.empty()) BN_bn2bin(n, bytes.data());
    return bytes;
}

// One 8-byte block through the exchange's cipher, chaining on.
uint64_t encryptValue(CBCCipher& cipher, uint64_t value, uint8_t out[8]) {
    // The plain value is handed back unchanged so that sendAnswer can keep what it sent for the
    // final check.
    uint8_t plain[8];
    TQPChallenge::writeBigEndian(value, plain);
    cipher.encryptBlock(plain, 0, out, 0);
    return value;
}

uint64_t decryptValue(CBCCipher& cipher, const uint8_t in[8]) {
    uint8_t plain[8];
    cipher.decryptBlock(in, 0, plain, 0);
    return TQPChallenge::readBigEndian(plain);
}

}  // namespace

// --- client ---------------------------------------------------------------------------

TQPClientKeyExchange::TQPClientKeyExchange(InputStream* input, OutputStream* output,
                                           const CS_RCPtr<CS_ProgramMonitor*>& monitor)
    : m_monitor(monitor) {
    // Members are destroyed in reverse order of declaration, so the data streams go before the
    // buffered streams they point to.
    if (input == nullptr || output == nullptr) throw CS_Exception(kNoStreams, m_monitor);
    m_bufferedInput = std::make_unique<BufferedInputStream>(input, kBufferSize);
    m_bufferedOutput = std::make_unique<BufferedOutputStream>(output, kBufferSize);
    m_input = std::make_unique<DataInputStream>(m_bufferedInput.get());
    m_output = std::make_unique<DataOutputStream>(m_bufferedOutput.get());
}

// OPENSSL_cleanse is used because the compiler may drop an ordinary memset on memory that is about
// to die.
TQPClientKeyExchange::~TQPClientKeyExchange() { OPENSSL_cleanse(&m_challenge, sizeof m_challenge); }

void TQPClientKeyExchange::sendPublicKey() {
    RSAKeyGen generator;
    m_key = generator.generateKeys(kKeyBits);
    // A 512-bit modulus takes 64 bytes, inside the 32 to 128 the host accepts.
    std::vector<uint8_t> modulus = toBytes(m_key->getModulus());
    std::vector<uint8_t> exponent = toBytes(m_key->getExponent());
    m_output->writeShort(static_cast<int32_t>(modulus.size()));
    m_output->write(modulus.data(), 0, static_cast<int32_t>(modulus.size()));
    m_output->writeShort(static_cast<int32_t>(exponent.size()));
    m_output->write(exponent.data(), 0, static_cast<int32_t>(exponent.size()));
    m_output->flush();
}

// The two error codes let one routine serve both numbers of message 2 and still tell which of them
// failed, and whether by its length or its value.
uint64_t TQPClientKeyExchange::receiveEncrypted(int lengthError, int valueError) {
    int16_t length = m_input->readShort();
    // The length is signed, so FF FF on the wire reads as -1 and is refused here, before it sizes
    // the vector.
    if (length < kMinEncryptedLength || length > kMaxEncryptedLength)
        throw CS_Exception(lengthError, m_monitor);
    // A leading zero byte keeps the number positive whatever its first byte.
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1, 0);
    m_input->readFully(bytes.data(), 1, length);
    BigNumPtr encrypted = toBigNum(bytes.data(), length + 1);
    BigNumPtr plain = m_key->decrypt(encrypted.get());
    std::vector<uint8_t> value = toBytes(plain.get());
    // The host sends 8 odd-parity bytes, none of them zero; anything shorter is no key.
    bool fits = value.size() >= 8;
    uint64_t result = fits ? TQPChallenge::readBigEndian(value.data()) : 0;
    // Erased ahead of the check, so the decrypted bytes are wiped when the value is refused too.
    OPENSSL_cleanse(value.data(), value.size());
    if (!fits) throw CS_Exception(valueError, m_monitor);
    return result;
}

void TQPClientKeyExchange::receiveKeys() {
    // The private half made by sendPublicKey is needed to decrypt, so that call must come first.
    if (!m_key) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    // The key is read before the vector because that is the order in which sendKeys writes them.
    uint64_t key = receiveEncrypted(kBadKeyLength, kNoDES);
    uint64_t vector = receiveEncrypted(kBadVectorLength, kNoCBC);
    try {
        m_des = std::make_unique<DES>(key);
    } catch (...) {
        // The local copy is wiped before the throw, since the line after the handler is not
        // reached then.
        OPENSSL_cleanse(&key, sizeof key);
        throw CS_Exception(kNoDES, m_monitor);
    }
    OPENSSL_cleanse(&key, sizeof key);
    uint8_t iv[8];
    // The vector goes back to the byte order the host used for its own, or the first block would
    // decrypt differently.
    TQPChallenge::writeBigEndian(vector, iv);
    try {
        m_cbc = std::make_unique<CBCCipher>(*m_des, iv);
    } catch (...) {
        OPENSSL_cleanse(iv, sizeof iv);
        throw CS_Exception(kNoCBC, m_monitor);
    }
    OPENSSL_cleanse(iv, sizeof iv);
    OPENSSL_cleanse(&vector, sizeof vector);
}

void TQPClientKeyExchange::sendChallenge() {
    if (!m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    // Kept after sending because answerHost compares the host's reply with it.
    m_challenge = TQPChallenge::make();
    uint8_t out[8];
    encryptValue(*m_cbc, m_challenge, out);
    m_output->write(out, 0, 8);
    m_output->flush();
}

void TQPClientKeyExchange::answerHost() {
    if (!m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    uint8_t in[8];
    m_input->readFully(in, 0, 8);
    uint64_t hostAnswer = decryptValue(*m_cbc, in);
    // For a challenge of 41 only 42 passes; the block sent next then holds 43. A mismatch throws
    // before anything more is written.
    if (hostAnswer != TQPChallenge::answer(m_challenge)) throw CS_Exception(kWrongAnswer, m_monitor);
    uint8_t out[8];
    encryptValue(*m_cbc, TQPChallenge::answer(hostAnswer), out);
    m_output->write(out, 0, 8);
    m_output->flush();
}

// --- host -----------------------------------------------------------------------------

TQPServerKeyExchange::TQPServerKeyExchange(InputStream* input, OutputStream* output,
                                           const CS_RCPtr<CS_ProgramMonitor*>& monitor)
    : m_monitor(monitor) {
    if (input == nullptr || output == nullptr) throw CS_Exception(kNoStreams, m_monitor);
    m_bufferedInput = std::make_unique<BufferedInputStream>(input);
    m_bufferedOutput = std::make_unique<BufferedOutputStream>(output);
    m_input = std::make_unique<DataInputStream>(m_bufferedInput.get());
    m_output = std::make_unique<DataOutputStream>(m_bufferedOutput.get());
}

TQPServerKeyExchange::~TQPServerKeyExchange() {
    OPENSSL_cleanse(&m_key, sizeof m_key);
    OPENSSL_cleanse(&m_vector, sizeof m_vector);
}

void TQPServerKeyExchange::makeCipher() {
    // Odd parity rules out a zero byte, so the number made from these 8 bytes keeps its full
    // length when the client turns it back into bytes.
    m_key = DES::fixParity(TQPChallenge::make());
    m_vector = DES::fixParity(TQPChallenge::make());
    try {
        m_des = std::make_unique<DES>(m_key);
    } catch (...) {
        throw CS_Exception(kNoDES, m_monitor);
    }
    uint8_t iv[8];
    // The same big-endian layout as in sendEncrypted, so the client arrives at the same vector.
    TQPChallenge::writeBigEndian(m_vector, iv);
    try {
        m_cbc = std::make_unique<CBCCipher>(*m_des, iv);
    } catch (...) {
        throw CS_Exception(kNoCBC, m_monitor);
    }
    OPENSSL_cleanse(iv, sizeof iv);
}

void TQPServerKeyExchange::receivePublicKey() {
    int16_t modulusLength = m_input->readShort();
    // Checked while still signed: a negative length cast to size_t would ask for a huge vector.
    if (modulusLength < kMinModulusLength || modulusLength > kMaxModulusLength)
        throw CS_Exception(kBadModulusLength, m_monitor);
    std::vector<uint8_t> modulus(static_cast<size_t>(modulusLength));
    m_input->readFully(modulus.data(), 0, modulusLength);
    int16_t exponentLength = m_input->readShort();
    // An empty exponent is refused as well as one above 32 bytes.
    if (exponentLength < 1 || exponentLength > kMaxExponentLength)
        throw CS_Exception(kBadExponentLength, m_monitor);
    std::vector<uint8_t> exponent(static_cast<size_t>(exponentLength));
    m_input->readFully(exponent.data(), 0, exponentLength);
    m_clientKey =
        std::make_unique<RSAPublicKey>(modulus.data(), modulusLength, exponent.data(), exponentLength);
}

void TQPServerKeyExchange::sendEncrypted(uint64_t value, int lengthError) {
    uint8_t plain[8];
    TQPChallenge::writeBigEndian(value, plain);
    BigNumPtr number = toBigNum(plain, 8);
    OPENSSL_cleanse(plain, sizeof plain);
    BigNumPtr encrypted = m_clientKey->encrypt(number.get());
    std::vector<uint8_t> bytes = toBytes(encrypted.get());
    // An encrypted result of zero has no bytes and is refused with the same code as one that is
    // too long.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxEncryptedLength))
        throw CS_Exception(lengthError, m_monitor);
    m_output->writeShort(static_cast<int32_t>(bytes.size()));
    m_output->write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void TQPServerKeyExchange::sendKeys() {
    if (!m_clientKey || !m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    sendEncrypted(m_key, kKeyTooLong);
    sendEncrypted(m_vector, kVectorTooLong);
    // sendEncrypted leaves its output in the buffer, so key and vector go out together here.
    m_output->flush();
}

uint64_t TQPServerKeyExchange::receiveChallenge() {
    if (!m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    uint8_t in[8];
    m_input->readFully(in, 0, 8);
    return decryptValue(*m_cbc, in);
}

void TQPServerKeyExchange::sendAnswer(uint64_t answer) {
    if (!m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    uint8_t out[8];
    // Remembers the plain answer, the value receiveFinal measures the client's last block against.
    m_answer = encryptValue(*m_cbc, answer, out);
    m_output->write(out, 0, 8);
    m_output->flush();
}

void TQPServerKeyExchange::receiveFinal() {
    if (!m_cbc) throw CS_Exception(CS_ERR_INVALID_STATE, m_monitor);
    uint8_t in[8];
    m_input->readFully(in, 0, 8);
    // After an answer of 42 the client must return 43, which shows that it could decrypt message
    // 4.
    if (decryptValue(*m_cbc, in) != TQPChallenge::answer(m_answer))
        throw CS_Exception(kWrongFinal, m_monitor);
}

void TQPServerKeyExchange::run() {
    // Made before anything is read, because sendKeys needs the key, the vector and the cipher to
    // exist.
    makeCipher();
    receivePublicKey();
    sendKeys();
    // A challenge of 41 is decrypted, raised to 42 and sent back within this line. Any step that
    // throws ends the exchange, as nothing here retries.
    sendAnswer(TQPChallenge::answer(receiveChallenge()));
    receiveFinal();
}

}  // namespace veltrane

#pragma once

#include <cstdint>
#include <memory>

#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"

class BufferedInputStream;
class BufferedOutputStream;
class CBCCipher;
class DES;
class DataInputStream;
class DataOutputStream;
class InputStream;
class OutputStream;
class RSAPublicKey;
class RSASecretKey;

namespace veltrane {

// The challenge of the key exchange and the one rule both sides answer it by.
namespace TQPChallenge {
// v + 1 modulo 2^64.
uint64_t answer(uint64_t value);
// 8 bytes from the system's generator.
uint64_t make();
uint64_t readBigEndian(const uint8_t bytes[8]);
void writeBigEndian(uint64_t value, uint8_t bytes[8]);
}  // namespace TQPChallenge

// The client's half of the key exchange on plain TCP, over the socket streams:
// send a fresh 512-bit RSA public key, receive the DES key and initialisation
// vector encrypted under it, prove with the host that both hold the same
// DES-CBC cipher. Every length from the host is checked before it is used.
//
// Messages (big-endian, lengths signed 16-bit):
//   1 client: modulus length, modulus, exponent length, exponent
//   2 host:   key length (32..128), RSA(key), vector length (32..128), RSA(vector)
//   3 client: CBC(challenge)   4 host: CBC(answer(challenge))
//   5 client: CBC(answer(host's answer))
class TQPClientKeyExchange {
public:
    enum : int {
        kNoDES = 11198,
        kNoCBC = 11199,
        kWrongAnswer = 11200,
        kBadKeyLength = 11201,
        kBadVectorLength = 11202,
        kNoStreams = 11204,
    };
    static constexpr int kKeyBits = 512;
    static constexpr int16_t kMinEncryptedLength = 32;
    static constexpr int16_t kMaxEncryptedLength = 128;
    static constexpr int32_t kBufferSize = 0x4000;

    // Makes the exchange's buffered and data streams; 11204 without a stream.
    TQPClientKeyExchange(InputStream* input, OutputStream* output,
                         const CS_RCPtr<CS_ProgramMonitor*>& monitor);
    ~TQPClientKeyExchange();
    TQPClientKeyExchange(const TQPClientKeyExchange&) = delete;
    TQPClientKeyExchange& operator=(const TQPClientKeyExchange&) = delete;

    // Message 1.
    void sendPublicKey();
    // Message 2; makes the DES-CBC cipher.
    void receiveKeys();
    // Message 3.
    void sendChallenge();
    // Message 4 checked (11200), then message 5.
    void answerHost();

    // The cipher the exchange agreed; it goes on into the cipher streams. Null
    // before receiveKeys.
    CBCCipher* getCipher() const { return m_cbc.get(); }

private:
    // One encrypted number of message 2 decrypted into its 64-bit value.
    uint64_t receiveEncrypted(int lengthError, int valueError);

    CS_RCPtr<CS_ProgramMonitor*> m_monitor;
    std::unique_ptr<BufferedInputStream> m_bufferedInput;
    std::unique_ptr<BufferedOutputStream> m_bufferedOutput;
    std::unique_ptr<DataInputStream> m_input;
    std::unique_ptr<DataOutputStream> m_output;
    std::unique_ptr<RSASecretKey> m_key;
    std::unique_ptr<DES> m_des;
    std::unique_ptr<CBCCipher> m_cbc;
    uint64_t m_challenge = 0;
};

// The host's half of the same exchange.
class TQPServerKeyExchange {
public:
    enum : int {
        kNoDES = 11207,
        kWrongFinal = 11208,
        kKeyTooLong = 11209,
        kVectorTooLong = 11210,
        kBadExponentLength = 11212,
        kBadModulusLength = 11213,
        kNoCBC = 11214,
        kNoStreams = 11215,
    };
    static constexpr int16_t kMinModulusLength = 32;
    static constexpr int16_t kMaxModulusLength = 128;
    static constexpr int16_t kMaxExponentLength = 32;
    static constexpr int32_t kMaxEncryptedLength = 2048;

    // Data streams over default-size buffered streams; 11215 without a stream.
    TQPServerKeyExchange(InputStream* input, OutputStream* output,
                         const CS_RCPtr<CS_ProgramMonitor*>& monitor);
    ~TQPServerKeyExchange();
    TQPServerKeyExchange(const TQPServerKeyExchange&) = delete;
    TQPServerKeyExchange& operator=(const TQPServerKeyExchange&) = delete;

    // A random DES key and vector of odd-parity bytes, and the cipher over them.
    void makeCipher();
    // Message 1.
    void receivePublicKey();
    // Message 2.
    void sendKeys();
    // Message 3: the client's challenge.
    uint64_t receiveChallenge();
    // Message 4.
    void sendAnswer(uint64_t answer);
    // Message 5 checked against the answer last sent (11208).
    void receiveFinal();
    // makeCipher, then messages 1 to 5 in order.
    void run();

    CBCCipher* getCipher() const { return m_cbc.get(); }
    const RSAPublicKey* getClientKey() const { return m_clientKey.get(); }

private:
    void sendEncrypted(uint64_t value, int lengthError);

    CS_RCPtr<CS_ProgramMonitor*> m_monitor;
    std::unique_ptr<BufferedInputStream> m_bufferedInput;
    std::unique_ptr<BufferedOutputStream> m_bufferedOutput;
    std::unique_ptr<DataInputStream> m_input;
    std::unique_ptr<DataOutputStream> m_output;
    std::unique_ptr<RSAPublicKey> m_clientKey;
    uint64_t m_key = 0;
    uint64_t m_vector = 0;
    std::unique_ptr<DES> m_des;
    std::unique_ptr<CBCCipher> m_cbc;
    uint64_t m_answer = 0;
};

}  // namespace veltrane

#pragma once

#include <cstdint>

namespace veltrane {

// The TQP option word: offered by the client in its hello, answered by the host,
// and read by the handlers of both sides through getOptions.
namespace TQPOptions {

constexpr uint32_t kCompression = 0x1;
// In the host's answer: the host offers connection verification.
constexpr uint32_t kVerification = 0x2;
// Plain TCP: 0 none, 0x10 DES-CBC. TLS: the host's cipher class.
constexpr uint32_t kEncryptionField = 0xF0;
constexpr uint32_t kEncryptionNone = 0x00;
constexpr uint32_t kEncryptionDES = 0x10;
constexpr uint32_t kCipherMedium = 0x20;
constexpr uint32_t kCipherTripleDES = 0x40;
constexpr uint32_t kCipherHigh = 0x80;
constexpr uint32_t kAlwaysOffered = 0x200;
// TLS only: the client shows its courier's message after the certificate check.
constexpr uint32_t kTLSConfirmation = 0x400;
// 4096-byte buffered streams and packet framing on the connection channel.
constexpr uint32_t kPacketMode = 0x800;
constexpr uint32_t kTLS = 0x1000;
constexpr uint32_t kPlainTCP = 0x2000;
constexpr uint32_t kTransports = kTLS | kPlainTCP;

// Bits a client refuses in the host's answer, and a host in the client's offer.
constexpr uint32_t kClientForbidden = 0xFFFCC00Cu;
constexpr uint32_t kHostForbidden = 0xFFFCC4FCu;

constexpr uint32_t encryption(uint32_t word) { return word & kEncryptionField; }
constexpr bool hasTransport(uint32_t word) { return (word & kTransports) != 0; }

}  // namespace TQPOptions

}  // namespace veltrane

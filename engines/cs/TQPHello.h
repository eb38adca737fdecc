#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "VeltraneException.h"

class InputStream;
class OutputStream;

namespace veltrane {

// The negotiation hello: 8 bytes each way before anything else travels. A
// big-endian 16-bit protocol version (-1 in a reply: an error id follows), the
// option word (or the error id) as one compact integer, zero fill.
class TQPHello {
public:
    static constexpr int kSize = 8;
    static constexpr int16_t kClientVersion = 5;
    static constexpr int16_t kErrorVersion = -1;
    // Both sides wait this long (scaled) for the whole hello of the other.
    static constexpr uint32_t kTimeoutMs = 5000;
    static constexpr uint32_t kPollMs = 10;
    // The peer does not speak this protocol, or answered outside it.
    static constexpr int kUnsupportedProtocol = 11375;

    typedef std::array<uint8_t, kSize> Bytes;

    static Bytes encode(int16_t version, int32_t word);
    static void decode(const Bytes& bytes, int16_t& version, int32_t& word);
    // "_USERSA_": a peer of another protocol.
    static bool isForeign(const Bytes& bytes);

    // Writes the 8 bytes and flushes.
    static void send(OutputStream& output, const Bytes& bytes);
    // Collects up to 8 bytes into bytes (zeroed first), polling every 10 ms and
    // appending each read, until all 8 are there or timeoutMs has passed;
    // answers how many arrived. Stream failures are thrown. Once some bytes
    // came, an input that ended (inputEnded answers true) is read at once, so
    // that the end fails the read instead of running into the time limit.
    static int receive(InputStream& input, Bytes& bytes, uint32_t timeoutMs,
                       const std::function<bool()>& inputEnded = std::function<bool()>());
};

// A hello reply that carried an error id other than the quiet termination. The
// id becomes the thread's last error and is recorded as an error; the exception
// itself carries id 0.
class TQPHostError : public Exception {
public:
    explicit TQPHostError(int hostErrorId);
    int getHostErrorId() const { return m_hostErrorId; }

private:
    int m_hostErrorId;
};

}  // namespace veltrane

/*
 * Packs, unpacks and moves the fixed 8-byte hello. encode gives the record that send writes out,
 * and receive fills a record that isForeign can test and decode can split into version and word.
 * The functions share no state, so everything travels in the Bytes value. TQPHostError stands
 * beside them to record an error id taken from a reply.
 */
#include "TQPHello.h"

#include <algorithm>
#include <cstring>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_Thread.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "InputStream.h"
#include "Logger.h"
#include "OutputStream.h"
#include "SimpleTimer.h"
#include "Throwable.h"

namespace veltrane {

// Version 5 gives the leading bytes 00 05 and version -1 gives FF FF; whatever the compact integer
// leaves unused stays zero from the initialiser.
TQPHello::Bytes TQPHello::encode(int16_t version, int32_t word) {
    Bytes bytes{};
    // The record is exactly 8 bytes: the longest compact integer (5) fits behind the version.
    ByteArrayOutputStream buffer(bytes.data(), kSize);
    DataOutputStream data(&buffer);
    data.writeShort(version);
    data.writeCompactInt(word);
    return bytes;
}

void TQPHello::decode(const Bytes& bytes, int16_t& version, int32_t& word) {
    ByteArrayInputStream buffer(bytes.data(), kSize);
    DataInputStream data(&buffer);
    version = data.readShort();
    word = data.readCompactInt();
}

// Exactly 8 characters are compared, so the literal's terminator takes no part.
bool TQPHello::isForeign(const Bytes& bytes) { return std::memcmp(bytes.data(), "_USERSA_", kSize) == 0; }

void TQPHello::send(OutputStream& output, const Bytes& bytes) {
    output.write(bytes.data(), 0, kSize);
    output.flush();
}

// Running out of time is no exception: the count comes back below kSize, and the caller must check
// it before using the bytes.
int TQPHello::receive(InputStream& input, Bytes& bytes, uint32_t timeoutMs,
                      const std::function<bool()>& inputEnded) {
    bytes.fill(0);
    int received = 0;
    SimpleTimer timer;
    for (;;) {
        int32_t available = input.available();
        if (available > 0) {
            // Never takes more than the hello still lacks, so later bytes stay in the input: with
            // 3 received and 20 available, 5 are read.
            int32_t wanted = std::min<int32_t>(available, kSize - received);
            int32_t n = input.read(bytes.data(), received, wanted);
            if (n > 0) received += n;
            if (received >= kSize) return received;
            continue;
        }
        // Asked only after a first byte; an input that ended without sending any is waited on
        // until the time limit and gives 0.
        if (received > 0 && inputEnded && inputEnded()) {
            // The rest is read as one: the end of the input fails it at once.
            int32_t n = input.read(bytes.data(), received, kSize - received);
            if (n < 0) throw EOFException("EOF");
            if (n > 0) received += n;
            if (received >= kSize) return received;
            continue;
        }
        uint32_t elapsed = timer.elapsed();
        if (elapsed >= timeoutMs) return received;
        // The last sleep is cut to the time left: at 4995 of 5000 ms it lasts 5 ms, not 10.
        CS_Thread::sleep(std::min<uint32_t>(kPollMs, timeoutMs - elapsed));
    }
}

TQPHostError::TQPHostError(int hostErrorId) : m_hostErrorId(hostErrorId) {
    recordLastErrorId(hostErrorId);
    recordOnDefaultLogger(Logger::kError, static_cast<uint32_t>(hostErrorId), nullptr, FormatArgs(), false);
}

}  // namespace veltrane

/*
 * Collects written bytes behind a four-byte gap, then fills the gap with the length, encrypts the
 * whole frame and hands it to the inner stream in one write. Both write methods send a full packet
 * before adding more, and flush and close send whatever is pending.
 */
#include "CipherOutputStream.h"

#include <algorithm>
#include <utility>

#include "ByteArrayOutputStream.h"
#include "ByteFunctions.h"
#include "Cipher.h"

namespace {
const uint8_t kNoLength[4] = {0, 0, 0, 0};
}

CipherOutputStream::CipherOutputStream(OutputStream* inner, Cipher& cipher)
    : CipherOutputStream(std::make_unique<ByteArrayOutputStream>(), inner, cipher) {}

// The base is initialised before the members, so collector.get() runs while the argument still
// owns the object that collector_ then takes over.
CipherOutputStream::CipherOutputStream(std::unique_ptr<ByteArrayOutputStream> collector, OutputStream* inner,
                                       Cipher& cipher)
    : FilterOutputStream(collector.get()), collector_(std::move(collector)), inner_(inner), cipher_(cipher) {
    startPacket();
}

CipherOutputStream::~CipherOutputStream() = default;

int32_t CipherOutputStream::pending() const { return collector_->size() - 4; }

void CipherOutputStream::startPacket() {
    collector_->reset();
    collector_->write(kNoLength, 0, 4);
}

void CipherOutputStream::write(int32_t b) {
    if (pending() >= kMaxPayload) writePacket();
    collector_->write(b);
}

void CipherOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    while (length > 0) {
        if (pending() >= kMaxPayload) writePacket();
        // At least 1, since a full packet has just been sent. With 6 bytes of payload space left
        // and length 10, 6 go into this packet and 4 into the next.
        const int32_t n = std::min(length, kMaxPayload - pending());
        collector_->write(buffer, offset, n);
        offset += n;
        length -= n;
    }
}

void CipherOutputStream::writePacket() {
    const int32_t n = pending();
    if (n < 1) return;
    uint8_t* frame = collector_->getBuffer();
    // The length counts its own four bytes: a payload of 3 is stored as 00 00 00 07.
    packBigEndian32(static_cast<uint32_t>(n + 4), frame, 0);
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> cipherText = cipher_.encrypt(frame, 0, n + 4, length);
    inner_->write(cipherText.get(), length);
    startPacket();
}

void CipherOutputStream::flush() {
    writePacket();
    inner_->flush();
}

void CipherOutputStream::close() {
    flush();
    inner_->close();
}

#pragma once

#include <cstdint>
#include <memory>

#include "FilterOutputStream.h"

class ByteArrayOutputStream;
class Cipher;

// Turns what is written between two flushes into one encrypted packet on the inner
// stream: a 4-byte big-endian length L (the payload length + 4), the payload, and 0x55
// fill up to the cipher's block size, all encrypted with the cipher, whose state runs
// on from packet to packet. The inner stream and the cipher are not owned.
class CipherOutputStream : public FilterOutputStream {
public:
    // Largest L that a reader accepts.
    static constexpr int32_t kMaxPacketLength = 0x3200000;
    static constexpr int32_t kMaxPayload = kMaxPacketLength - 4;

    CipherOutputStream(OutputStream* inner, Cipher& cipher);
    ~CipherOutputStream() override;

    // Appends to the packet being built; nothing reaches the inner stream, except that
    // a payload that reaches kMaxPayload bytes goes out as a packet of its own first.
    void write(int32_t b) override;
    using FilterOutputStream::write;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    // writePacket, then flush of the inner stream.
    void flush() override;
    // Sends what was written since the last flush, then closes the inner stream.
    void close() override;

    // Encrypts the collected payload as one packet and writes it to the inner stream in
    // one call; nothing when no byte was collected.
    void writePacket();

private:
    CipherOutputStream(std::unique_ptr<ByteArrayOutputStream> collector, OutputStream* inner, Cipher& cipher);

    // Bytes collected for the packet being built.
    int32_t pending() const;
    // Starts a new packet: the collector holds room for the length field, then the payload.
    void startPacket();

    std::unique_ptr<ByteArrayOutputStream> collector_;
    OutputStream* inner_;
    Cipher& cipher_;
};

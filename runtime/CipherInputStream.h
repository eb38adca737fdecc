#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "InputStream.h"

class Cipher;
class DataInputStream;

// Reads the packets that CipherOutputStream writes and hands out their payloads as one
// byte stream. A read never spans two packets. The inner stream and the cipher are not
// owned.
class CipherInputStream : public InputStream {
public:
    // Largest packet length L accepted from the wire.
    static constexpr int32_t kMaxPacketLength = 0x3200000;

    CipherInputStream(InputStream* inner, Cipher& cipher);
    ~CipherInputStream() override;

    using InputStream::read;
    // The next byte, reading a packet first when the current one is used up.
    int32_t read() override;
    // At most the bytes left in the current packet (a short count); a packet is read
    // first when the current one is used up.
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    // Bytes left in the current packet plus the inner stream's available count.
    int32_t available() override;
    void close() override;

    // Reads and decrypts the next packet. A length below 5 or above kMaxPacketLength
    // throws IOException "CipherInputStream packet size limit exceeded.".
    void readPacket();

private:
    // Makes sure the current packet has a byte left.
    void fill();

    std::unique_ptr<DataInputStream> data_;
    Cipher& cipher_;
    std::vector<uint8_t> packet_;
    size_t position_ = 0;
};

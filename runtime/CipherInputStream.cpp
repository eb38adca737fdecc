/*
 * Decrypts a stream of length-prefixed packets and serves their payload as plain bytes. fill calls
 * readPacket once the current packet is used up; the read and skip methods then take bytes from
 * packet_ at position_. They do not cross a packet boundary in one call, so callers may get fewer
 * bytes than they asked for. position_ never exceeds the packet's size.
 */
#include "CipherInputStream.h"

#include <algorithm>
#include <cstring>

#include "ByteFunctions.h"
#include "Cipher.h"
#include "DataInputStream.h"
#include "Throwable.h"

namespace {

// The rest of a large packet is read and decrypted in pieces of about this size, so the
// memory held grows with the bytes that have arrived rather than with the length claimed.
constexpr int32_t kPiece = 64 * 1024;

}  // namespace

CipherInputStream::CipherInputStream(InputStream* inner, Cipher& cipher)
    : data_(std::make_unique<DataInputStream>(inner)), cipher_(cipher) {}

CipherInputStream::~CipherInputStream() = default;

void CipherInputStream::readPacket() {
    const int32_t b = cipher_.getBlockSize();
    if (b < 1 || b > 0x10000) throw IOException("CipherInputStream invalid cipher block size.");
    // The smallest whole number of blocks that holds the 4-byte length: 8 for 8-byte blocks, 4 for
    // 1-byte blocks.
    const int32_t h = (b + 3) - (b + 3) % b;

    std::vector<uint8_t> head(static_cast<size_t>(h));
    data_->readFully(head.data(), 0, h);
    std::unique_ptr<uint8_t[]> plainHead = cipher_.decrypt(head.data(), 0, h);
    const int32_t length = static_cast<int32_t>(unpackBigEndian32(plainHead.get(), 0));
    // The length counts its own 4 bytes, so 5 means one payload byte. That minimum guarantees fill
    // leaves something to read. Values with the top bit set turn negative in the cast and fail
    // here too.
    if (length < 5 || length > kMaxPacketLength)
        throw IOException("CipherInputStream packet size limit exceeded.");

    std::vector<uint8_t> payload;
    const int32_t inHead = std::min(length, h);
    payload.reserve(static_cast<size_t>(std::min(length - 4, kPiece + h)));
    payload.insert(payload.end(), plainHead.get() + 4, plainHead.get() + inHead);

    if (length > h) {
        int32_t wanted = length - h;
        // wanted counts payload bytes, remaining the ciphertext that carries them. Length 20 with
        // 8-byte blocks: the head yields 4 payload bytes, wanted is 12 and remaining 16, so the
        // last 4 decrypted bytes are dropped as fill.
        int32_t remaining = (wanted + b - 1) / b * b;
        // A multiple of b, because decrypt throws on partial blocks: 24-byte blocks give pieces of
        // 65520.
        const int32_t piece = std::max(b, kPiece / b * b);
        std::vector<uint8_t> cipherText(static_cast<size_t>(std::min(remaining, piece)));
        while (remaining > 0) {
            const int32_t n = std::min(remaining, piece);
            data_->readFully(cipherText.data(), 0, n);
            std::unique_ptr<uint8_t[]> plain = cipher_.decrypt(cipherText.data(), 0, n);
            const int32_t take = std::min(n, wanted);
            if (payload.size() + static_cast<size_t>(take) > payload.capacity()) {
                // Doubling keeps copying low, and the cap is the final payload size, which the
                // takes never exceed.
                payload.reserve(
                    std::min(static_cast<size_t>(length - 4),
                             std::max(2 * payload.capacity(), payload.size() + static_cast<size_t>(take))));
            }
            payload.insert(payload.end(), plain.get(), plain.get() + take);
            wanted -= take;
            remaining -= n;
        }
    }
    // Installed only when complete, so an exception above leaves packet_ and position_ as they
    // were.
    packet_.swap(payload);
    position_ = 0;
}

void CipherInputStream::fill() {
    if (position_ >= packet_.size()) readPacket();
}

int32_t CipherInputStream::read() {
    fill();
    return packet_[position_++];
}

int32_t CipherInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return 0;
    fill();
    const size_t n = std::min(static_cast<size_t>(length), packet_.size() - position_);
    std::memcpy(buffer + offset, packet_.data() + position_, n);
    position_ += n;
    return static_cast<int32_t>(n);
}

int32_t CipherInputStream::skip(int32_t n) {
    if (n < 1) return 0;
    fill();
    const size_t skipped = std::min(static_cast<size_t>(n), packet_.size() - position_);
    position_ += skipped;
    return static_cast<int32_t>(skipped);
}

int32_t CipherInputStream::available() {
    // Summed in 64 bits and then capped, so two large counts cannot overflow the result.
    const int64_t total = static_cast<int64_t>(packet_.size() - position_) + data_->available();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void CipherInputStream::close() { data_->close(); }

// InflaterInputStream over arbitrary bytes, read in pieces of varying size, with the
// wrapped stream delivering its bytes in small chunks so that refills without waiting
// are taken too. The first byte chooses the buffer size, the wrapper and the chunking.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ByteArrayInputStream.h"
#include "Inflater.h"
#include "InflaterInputStream.h"
#include "Throwable.h"

namespace {

// Hands out at most `chunk` bytes per read and reports only those as available.
class ChunkedInput : public InputStream {
public:
    ChunkedInput(const uint8_t* data, int32_t size, int32_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}
    using InputStream::read;
    int32_t read() override { return pos_ < size_ ? data_[pos_++] : -1; }
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        if (length < 1) return 0;
        if (pos_ >= size_) return -1;
        int32_t n = std::min({length, size_ - pos_, chunk_});
        std::copy(data_ + pos_, data_ + pos_ + n, buffer + offset);
        pos_ += n;
        return n;
    }
    int32_t available() override { return std::min(size_ - pos_, chunk_ / 2); }

private:
    const uint8_t* data_;
    int32_t size_;
    int32_t chunk_;
    int32_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    uint8_t mode = data[0];
    ++data;
    --size;
    const int32_t bufferSizes[] = {1, 7, 512, 4096, 32768};
    int32_t bufferSize = bufferSizes[mode % 5];
    bool noWrap = (mode & 0x08) != 0;
    int32_t chunk = 1 + ((mode >> 4) * 97);
    ChunkedInput source(data, static_cast<int32_t>(size), chunk);
    try {
        InflaterInputStream in(&source, new Inflater(noWrap), bufferSize);
        uint8_t out[5000];
        int64_t total = 0;
        // Bounds on steps and output keep decompression bombs within the time limit.
        for (int32_t step = 0; step < 200000 && total < (int64_t{64} << 20); ++step) {
            int32_t n = 0;
            switch (step % 4) {
                case 0:
                    n = in.read() < 0 ? -1 : 1;
                    break;
                case 1:
                    n = in.skip(1 + step % 5000);
                    if (n == 0 && in.read() < 0) n = -1;
                    break;
                case 2:
                    if (in.available() < 0) __builtin_trap();
                    if (in.read(out, 0, 0) != 0) __builtin_trap();
                    break;
                default:
                    n = in.read(out, step % 100, 1 + step % 4900);
                    if (n == 0) __builtin_trap();  // a waiting read brings data or the end
                    break;
            }
            if (n < 0) break;
            total += n;
        }
    } catch (const Throwable&) {
    }
    return 0;
}

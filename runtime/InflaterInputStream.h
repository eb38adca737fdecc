#pragma once

#include <cstdlib>
#include <memory>

#include "FilterInputStream.h"
#include "Inflater.h"

// Decompresses the zlib data of the wrapped stream (not owned). Zlib streams that follow
// one another are read as one byte stream. A read answers -1 when the wrapped stream
// ends between two zlib streams and throws EOFException "Unexpected end of ZLIB input
// stream" when it ends inside one.
class InflaterInputStream : public FilterInputStream {
public:
    // Takes ownership of the inflater (a null one is replaced by a default one).
    InflaterInputStream(InputStream* in, Inflater* inflater, int32_t bufferSize);
    InflaterInputStream(InputStream* in, Inflater* inflater);
    InflaterInputStream(InputStream* in, int32_t bufferSize);
    explicit InflaterInputStream(InputStream* in);
    ~InflaterInputStream() override;

    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t length) override;
    // Waits for data only while nothing has been copied in this call.
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    // Decompressed bytes on hand plus the compressed input not yet used.
    int32_t available() override;
    void mark(int32_t readLimit) override;
    void reset() override;
    bool markSupported() override;

    Inflater& getInflater() { return *inf_; }

protected:
    // Refill with waiting.
    virtual int32_t fill();
    // Decompresses the next piece into the output buffer; answers the bytes now on hand,
    // 0 when waiting was not allowed and nothing came, -1 at the end of the data.
    virtual int32_t fill(bool wait);

private:
    // Decompresses only what zlib already holds, never touching the stream:
    // a read that has bytes in hand tops them up this far and no further.
    int32_t inflateHeld();

    std::unique_ptr<Inflater> inf_;
    std::unique_ptr<uint8_t[]> inBuf_;
    struct FreeBlock {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeBlock> outBlock_;
    uint8_t* outBuf_;
    int32_t size_;
    int32_t lastRead_ = 0;
    int32_t pending_ = 0;
    int32_t pos_ = 0;
};

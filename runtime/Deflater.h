#pragma once

#include <cstdint>

#include "CriticalSection.h"

typedef struct z_stream_s z_stream;

// Thin wrapper over zlib's deflate stream: keeps the current input window and the
// flush flags. Used by one thread at a time; the lock is for owners that share it.
class Deflater {
public:
    // level -1 is zlib's default; noWrap writes raw deflate data without the zlib header.
    Deflater(int32_t level, bool noWrap);
    explicit Deflater(int32_t level);
    Deflater();
    virtual ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The buffer is not copied: it must stay valid until needsInput answers true.
    void setInput(const uint8_t* buffer, int32_t offset, int32_t length);
    void setDictionary(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength);
    // 0 default, 1 filtered, 2 Huffman only.
    void setStrategy(int32_t strategy);
    // -1 to 9.
    void setLevel(int32_t level);
    bool needsInput() const { return inputLength_ <= 0; }
    void finish() { finish_ = true; }
    bool finished() const { return finished_; }
    // While set, every deflate call ends with a zlib sync flush.
    void setSyncFlush(bool on) { syncFlush_ = on; }

    // Compresses into buffer + offset; answers the bytes produced.
    int32_t deflate(uint8_t* buffer, int32_t offset, int32_t length);

    uint32_t getAdler() const;
    uint64_t getTotalIn() const;
    uint64_t getTotalOut() const;
    void reset();
    // Frees zlib's state; later calls do nothing.
    void end();

    CriticalSection& getLock() { return lock_; }

private:
    void init(bool noWrap);

    CriticalSection lock_;
    z_stream* strm_ = nullptr;
    const uint8_t* input_;
    int32_t inputOffset_ = 0;
    int32_t inputLength_ = 0;
    int32_t level_;
    int32_t strategy_ = 0;
    bool paramsChanged_ = false;
    bool finish_ = false;
    bool finished_ = false;
    bool syncFlush_ = false;
};

#pragma once

#include <cstdint>

#include "CriticalSection.h"

typedef struct z_stream_s z_stream;

// Thin wrapper over zlib's inflate stream: keeps the current input window and the
// state flags. Used by one thread at a time; the lock is for owners that share it.
class Inflater {
public:
    // noWrap reads raw deflate data without the zlib header.
    explicit Inflater(bool noWrap);
    Inflater();
    virtual ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The buffer is not copied: it must stay valid until needsInput answers true.
    void setInput(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength);
    void setDictionary(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength);
    bool needsInput() const { return inputLength_ <= 0; }
    int32_t getRemaining() const { return inputLength_; }
    bool needsDictionary() const { return needsDictionary_; }
    bool finished() const { return finished_; }

    // Decompresses into buffer + offset; answers the bytes produced. Corrupt input
    // throws DataFormatException.
    int32_t inflate(uint8_t* buffer, int32_t offset, int32_t length);

    uint32_t getAdler() const;
    uint64_t getTotalIn() const;
    uint64_t getTotalOut() const;
    void reset();
    // Starts over for a following zlib stream in the same input, keeping the input.
    void twiddle();
    // Frees zlib's state; later calls do nothing.
    void end();

    CriticalSection& getLock() { return lock_; }

private:
    CriticalSection lock_;
    z_stream* strm_ = nullptr;
    const uint8_t* input_;
    int32_t inputOffset_ = 0;
    int32_t inputLength_ = 0;
    bool finished_ = false;
    bool needsDictionary_ = false;
};

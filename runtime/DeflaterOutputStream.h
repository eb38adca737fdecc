#pragma once

#include <memory>

#include "Deflater.h"
#include "FilterOutputStream.h"

// Compresses everything written to it into the wrapped stream (not owned). Every flush
// ends with a zlib sync flush, so that the peer can decompress all bytes written so far.
class DeflaterOutputStream : public FilterOutputStream {
public:
    DeflaterOutputStream(OutputStream* out, int32_t bufferSize);
    explicit DeflaterOutputStream(OutputStream* out);
    // Takes ownership of the deflater (a null one is replaced by a default one).
    DeflaterOutputStream(OutputStream* out, Deflater* deflater, int32_t bufferSize);
    DeflaterOutputStream(OutputStream* out, Deflater* deflater);
    ~DeflaterOutputStream() override;

    using FilterOutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t length) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    void flush() override;
    // Finishes the deflate stream, then closes the wrapped stream.
    void close() override;

    // Ends the deflate stream; later writes throw.
    virtual void finish();

    Deflater& getDeflater() { return *def_; }

protected:
    // One Deflater::deflate into the output buffer, written on; answers the count.
    virtual int32_t deflate();

private:
    std::unique_ptr<Deflater> def_;
    std::unique_ptr<uint8_t[]> buf_;
    int32_t size_;
};

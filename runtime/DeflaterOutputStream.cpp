/*
 * Compresses what is written and passes the result to the wrapped stream. write gives the data to
 * def_ as its input, and deflate moves one buffer of output at a time to out_. The compressed
 * stream is complete only after finish() or close(); the destructor just frees zlib's state and
 * writes nothing.
 */
#include "DeflaterOutputStream.h"

#include "Throwable.h"

namespace {
constexpr int32_t kDefaultBufferSize = 4096;
}

DeflaterOutputStream::DeflaterOutputStream(OutputStream* out, Deflater* deflater, int32_t bufferSize)
    : FilterOutputStream(out), def_(deflater), size_(bufferSize) {
    // def_ already owns the passed deflater here, so it is destroyed even when this check throws.
    if (bufferSize < 1) throw IllegalArgumentException("Buffer size <= 0");
    if (!def_) def_ = std::make_unique<Deflater>();
    buf_.reset(new uint8_t[bufferSize]);
}

DeflaterOutputStream::DeflaterOutputStream(OutputStream* out, Deflater* deflater)
    : DeflaterOutputStream(out, deflater, kDefaultBufferSize) {}

DeflaterOutputStream::DeflaterOutputStream(OutputStream* out, int32_t bufferSize)
    : DeflaterOutputStream(out, nullptr, bufferSize) {}

DeflaterOutputStream::DeflaterOutputStream(OutputStream* out)
    : DeflaterOutputStream(out, nullptr, kDefaultBufferSize) {}

DeflaterOutputStream::~DeflaterOutputStream() {
    try {
        def_->end();
    } catch (...) {
    }
}

void DeflaterOutputStream::write(int32_t b) {
    uint8_t byte = static_cast<uint8_t>(b);
    write(&byte, 0, 1);
}

void DeflaterOutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

void DeflaterOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    // Tested before the length, so even an empty write is refused after finish().
    if (def_->finished()) throw IOException("DeflaterOutputStream::write () write beyond end of stream");
    if (length < 1) return;
    // The deflater keeps only a pointer to the caller's buffer, so all input must be consumed
    // before returning.
    def_->setInput(buffer, offset, length);
    while (!def_->needsInput()) deflate();
}

int32_t DeflaterOutputStream::deflate() {
    int32_t n = def_->deflate(buf_.get(), 0, size_);
    // zlib may take input without producing output yet; the wrapped stream is not called then.
    if (n > 0) out_->write(buf_.get(), 0, n);
    return n;
}

void DeflaterOutputStream::flush() {
    // A finished stream has nothing left to flush (and zlib refuses a flush after the end).
    if (!def_->finished()) {
        def_->setSyncFlush(true);
        try {
            // A full output buffer means zlib may hold more of the flush.
            while (deflate() >= size_) {
            }
        } catch (...) {
            // The flag is cleared on failure as well; left set, it would make each later write end
            // in a flush and compress worse.
            def_->setSyncFlush(false);
            throw;
        }
        def_->setSyncFlush(false);
    }
    out_->flush();
}

void DeflaterOutputStream::finish() {
    // A repeated call adds nothing, so close() may follow finish().
    if (def_->finished()) return;
    def_->finish();
    while (!def_->finished()) deflate();
}

void DeflaterOutputStream::close() {
    try {
        finish();
    } catch (...) {
        // The wrapped stream is closed even when finishing fails, and the first exception is then
        // passed on.
        out_->close();
        throw;
    }
    out_->close();
}

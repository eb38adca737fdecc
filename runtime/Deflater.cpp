/*
 * Feeds a caller's input through a zlib stream in steps. setInput only records a window, and
 * deflate hands it to zlib, then moves it past the consumed bytes, so callers repeat deflate until
 * needsInput or finished answers true. Level, strategy and finish requests are likewise only noted
 * and take effect in a later deflate. After end() strm_ is null, and the methods that need the
 * stream throw NullPointerException.
 */
#include "Deflater.h"

#include <zlib.h>

#include <string>

#include "Throwable.h"

namespace {

// The input before the first setInput. It gives deflate a real pointer to add the offset to, and
// with length 0 its byte is not read.
const uint8_t kNoInput[1] = {0};

// zlib leaves msg null for many errors; the general text for the code is used then.
std::string withZlibMessage(const char* text, const z_stream* strm, int ret) {
    const char* msg = strm != nullptr && strm->msg != nullptr ? strm->msg : zError(ret);
    return std::string(text) + " [" + (msg != nullptr ? msg : "") + "]";
}

}  // namespace

Deflater::Deflater(int32_t level, bool noWrap) : input_(kNoInput), level_(level) { init(noWrap); }

Deflater::Deflater(int32_t level) : Deflater(level, false) {}

Deflater::Deflater() : Deflater(Z_DEFAULT_COMPRESSION, false) {}

Deflater::~Deflater() {
    // end() can throw, and an exception leaving a destructor would terminate the program.
    try {
        end();
    } catch (...) {
    }
}

void Deflater::init(bool noWrap) {
    strm_ = new z_stream{};
    // Negative window bits make zlib write raw deflate data, without header and trailer.
    int ret = deflateInit2(strm_, level_, Z_DEFLATED, noWrap ? -MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (ret == Z_OK) return;
    // The text is built while the stream still exists, because msg is read through it. The stream
    // is freed here since the destructor does not run when a constructor throws.
    std::string text = withZlibMessage("Deflater::init () internal error", strm_, ret);
    delete strm_;
    strm_ = nullptr;
    if (ret == Z_MEM_ERROR) throw OutOfMemoryError("Deflater::init () Z_MEM_ERROR");
    if (ret == Z_STREAM_ERROR) throw IllegalArgumentException("Deflater::init () Z_STREAM_ERROR");
    throw Exception(text.c_str());
}

// Replaces the window, so input not yet consumed is dropped. The buffer's real size is unknown
// here and remains the caller's responsibility.
void Deflater::setInput(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (buffer == nullptr) throw NullPointerException("Deflater::setInput ()");
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("Deflater::setInput ()");
    input_ = buffer;
    inputOffset_ = offset;
    inputLength_ = length;
}

void Deflater::setDictionary(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength) {
    if (buffer == nullptr || strm_ == nullptr) throw NullPointerException("Deflater::setDictionary ()");
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap round and pass
    // the test.
    if (offset < 0 || length < 0 || int64_t{offset} + length > bufferLength) {
        throw ArrayIndexOutOfBoundsException("Deflater::setDictionary ()");
    }
    int ret = deflateSetDictionary(strm_, buffer + offset, static_cast<uInt>(length));
    // With the zlib header, zlib takes a dictionary only before the first compression call or
    // after a reset; a later one ends here.
    if (ret == Z_STREAM_ERROR) throw IllegalArgumentException("Deflater::setDictionary ()");
    if (ret != Z_OK) throw Exception("Deflater::setDictionary () internal error");
}

void Deflater::setStrategy(int32_t strategy) {
    if (strategy < 0 || strategy > 2) throw IllegalArgumentException("Deflater::setStrategy ()");
    // An unchanged value is not marked, which spares a deflateParams call that may close the
    // current block.
    if (strategy != strategy_) {
        strategy_ = strategy;
        paramsChanged_ = true;
    }
}

void Deflater::setLevel(int32_t level) {
    if (level < -1 || level > 9) throw IllegalArgumentException("invalid compression level");
    if (level != level_) {
        level_ = level;
        paramsChanged_ = true;
    }
}

int32_t Deflater::deflate(uint8_t* buffer, int32_t offset, int32_t length) {
    if (buffer == nullptr || strm_ == nullptr) throw NullPointerException("Deflater::deflate ()");
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("Deflater::deflate ()");
    strm_->next_in = const_cast<Bytef*>(input_ + inputOffset_);
    strm_->avail_in = static_cast<uInt>(inputLength_);
    strm_->next_out = buffer + offset;
    strm_->avail_out = static_cast<uInt>(length);
    int ret;
    if (paramsChanged_) {
        // Input already handed over is compressed with the old settings before the switch. finish_
        // is not looked at in this call, so a caller that is finishing has to go on until
        // finished() answers true.
        ret = deflateParams(strm_, level_, strategy_);
        // Z_BUF_ERROR: zlib could not switch yet (its flush of the old block did not
        // finish). What that flush produced is answered below and the switch is tried
        // again on the next call.
        if (ret == Z_OK) {
            paramsChanged_ = false;
        } else if (ret != Z_BUF_ERROR) {
            throw Exception(withZlibMessage("Deflater::deflate () internal error", strm_, ret).c_str());
        }
    } else {
        // Finishing takes precedence over a sync flush.
        int flush = finish_ ? Z_FINISH : syncFlush_ ? Z_SYNC_FLUSH : Z_NO_FLUSH;
        ret = ::deflate(strm_, flush);
        if (ret == Z_STREAM_END) {
            finished_ = true;
        } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            throw Exception(withZlibMessage("Deflater::deflate () internal error", strm_, ret).c_str());
        }
    }
    // With 100 bytes offered and 30 left in avail_in, 70 were consumed: the offset moves on by 70
    // and the length drops to 30.
    int32_t consumed = inputLength_ - static_cast<int32_t>(strm_->avail_in);
    inputOffset_ += consumed;
    inputLength_ -= consumed;
    return length - static_cast<int32_t>(strm_->avail_out);
}

uint32_t Deflater::getAdler() const {
    if (strm_ == nullptr) throw NullPointerException("Deflater::getAdler ()");
    return static_cast<uint32_t>(strm_->adler);
}

uint64_t Deflater::getTotalIn() const {
    if (strm_ == nullptr) throw NullPointerException("Deflater::getTotalIn ()");
    return strm_->total_in;
}

uint64_t Deflater::getTotalOut() const {
    if (strm_ == nullptr) throw NullPointerException("Deflater::getTotalOut ()");
    return strm_->total_out;
}

// Starts a new stream with the same zlib state. Level, strategy, a pending change of either and
// the sync flush flag are kept, while the input window is emptied.
void Deflater::reset() {
    if (strm_ == nullptr) throw NullPointerException("Deflater::reset ()");
    int ret = deflateReset(strm_);
    if (ret != Z_OK)
        throw Exception(withZlibMessage("Deflater::reset () internal error", strm_, ret).c_str());
    inputOffset_ = 0;
    inputLength_ = 0;
    finish_ = false;
    finished_ = false;
}

void Deflater::end() {
    if (strm_ == nullptr) return;
    int ret = deflateEnd(strm_);
    std::string text = withZlibMessage("Deflater::end () internal error", strm_, ret);
    delete strm_;
    // Cleared before the possible throw, so a second end() returns at once. zlib's Z_DATA_ERROR,
    // given when a stream is ended before it is complete, is not reported.
    strm_ = nullptr;
    if (ret == Z_STREAM_ERROR) throw Exception(text.c_str());
}

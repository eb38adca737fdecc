/*
 * Runs zlib's inflate over an input window that the caller keeps in memory. setInput records the
 * window, and each inflate call offers zlib what is left of it and moves the window past the bytes
 * used. The caller therefore alternates between inflating and supplying input, watching the
 * finished and dictionary flags that inflate sets. Once end has run, the calls that need zlib's
 * state throw NullPointerException.
 */
#include "Inflater.h"

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "Throwable.h"

namespace {

// input_ points here until the first setInput, so inflate never computes an address from null.
const uint8_t kNoInput[1] = {0};

// zlib's window on a page boundary: InflaterInputStream places its output buffer half a
// page off it, so copies from the window at distances of whole pages (rows of screen
// pixels) do not stall on 4K aliasing between load and store.
voidpf pageAlignedAlloc(voidpf, uInt items, uInt size) {
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up to whole pages:
    // 5000 bytes become 8192. The product is taken in size_t so that it does not wrap at 32 bits.
    size_t n = (size_t{items} * size + 4095) & ~size_t{4095};
    return std::aligned_alloc(4096, n);
}

void pageAlignedFree(voidpf, voidpf p) { std::free(p); }

std::string withZlibMessage(const char* text, const z_stream* strm, int ret) {
    const char* msg = strm != nullptr && strm->msg != nullptr ? strm->msg : zError(ret);
    return std::string(text) + " [" + (msg != nullptr ? msg : "") + "]";
}

}  // namespace

Inflater::Inflater(bool noWrap) : input_(kNoInput) {
    strm_ = new z_stream{};
    strm_->zalloc = pageAlignedAlloc;
    strm_->zfree = pageAlignedFree;
    // Negative window bits tell zlib to expect raw deflate data, without header or checksum.
    int ret = inflateInit2(strm_, noWrap ? -MAX_WBITS : MAX_WBITS);
    if (ret == Z_OK) return;
    // The destructor does not run when a constructor throws, so the struct is freed here, after
    // its message has been read.
    std::string text = withZlibMessage("Inflater::init () internal error", strm_, ret);
    delete strm_;
    strm_ = nullptr;
    if (ret == Z_MEM_ERROR) throw OutOfMemoryError("Inflater::init () Z_MEM_ERROR");
    throw Exception(text.c_str());
}

Inflater::Inflater() : Inflater(false) {}

Inflater::~Inflater() {
    // end can throw, and an exception that left the destructor would terminate the program.
    try {
        end();
    } catch (...) {
    }
}

void Inflater::setInput(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength) {
    if (buffer == nullptr) throw NullPointerException("Inflater::setInput ()");
    // Summed in 64 bits, so that a large offset plus a large length cannot wrap and pass the
    // check.
    if (offset < 0 || length < 0 || int64_t{offset} + length > bufferLength) {
        throw ArrayIndexOutOfBoundsException("Inflater::setInput ()");
    }
    input_ = buffer;
    inputOffset_ = offset;
    inputLength_ = length;
}

void Inflater::setDictionary(const uint8_t* buffer, int32_t offset, int32_t length, int32_t bufferLength) {
    if (buffer == nullptr || strm_ == nullptr) throw NullPointerException("Inflater::setDictionary ()");
    if (offset < 0 || length < 0 || int64_t{offset} + length > bufferLength) {
        throw ArrayIndexOutOfBoundsException("Inflater::setDictionary ()");
    }
    int ret = inflateSetDictionary(strm_, buffer + offset, static_cast<uInt>(length));
    if (ret == Z_STREAM_ERROR) throw IllegalArgumentException("Inflater::setDictionary ()");
    // A dictionary that does not match the checksum named by the stream ends up here.
    if (ret != Z_OK) throw Exception("Inflater::setDictionary () internal error");
    needsDictionary_ = false;
}

int32_t Inflater::inflate(uint8_t* buffer, int32_t offset, int32_t length) {
    if (buffer == nullptr || strm_ == nullptr) throw NullPointerException("Inflater::inflate ()");
    if (offset < 0 || length < 0) throw ArrayIndexOutOfBoundsException("Inflater::inflate ()");
    strm_->next_in = const_cast<Bytef*>(input_ + inputOffset_);
    strm_->avail_in = static_cast<uInt>(inputLength_);
    strm_->next_out = buffer + offset;
    strm_->avail_out = static_cast<uInt>(length);
    int ret = ::inflate(strm_, Z_PARTIAL_FLUSH);
    switch (ret) {
        case Z_STREAM_END:
            finished_ = true;
            [[fallthrough]];
        case Z_OK:
        case Z_NEED_DICT:
        // Z_BUF_ERROR only says that no progress was possible, so it counts as a normal result of
        // 0 bytes.
        case Z_BUF_ERROR: {
            if (ret == Z_NEED_DICT) needsDictionary_ = true;
            // avail_in is what zlib left over: of 100 bytes offered with 30 left, 70 were
            // consumed, and the next call starts 70 bytes further on.
            int32_t consumed = inputLength_ - static_cast<int32_t>(strm_->avail_in);
            inputOffset_ += consumed;
            inputLength_ -= consumed;
            return ret == Z_NEED_DICT ? 0 : length - static_cast<int32_t>(strm_->avail_out);
        }
        // The failures from here on leave the input window where it was.
        case Z_MEM_ERROR:
            throw OutOfMemoryError("Inflater::inflate ()");
        case Z_DATA_ERROR:
            throw DataFormatException(
                withZlibMessage("Inflater::inflate () Z_DATA_ERROR", strm_, ret).c_str());
        default:
            throw Exception(withZlibMessage("Inflater::deflate () internal error", strm_, ret).c_str());
    }
}

uint32_t Inflater::getAdler() const {
    if (strm_ == nullptr) throw NullPointerException("Inflater::getAdler ()");
    return static_cast<uint32_t>(strm_->adler);
}

uint64_t Inflater::getTotalIn() const {
    if (strm_ == nullptr) throw NullPointerException("Inflater::getTotalIn ()");
    return strm_->total_in;
}

uint64_t Inflater::getTotalOut() const {
    if (strm_ == nullptr) throw NullPointerException("Inflater::getTotalOut ()");
    return strm_->total_out;
}

void Inflater::reset() {
    if (strm_ == nullptr) throw NullPointerException("Inflater::reset ()");
    int ret = inflateReset(strm_);
    if (ret != Z_OK)
        throw Exception(withZlibMessage("Inflater::reset () internal error", strm_, ret).c_str());
    // The unused input is dropped as well, so the caller has to call setInput before more data can
    // be inflated.
    inputOffset_ = 0;
    inputLength_ = 0;
    finished_ = false;
    needsDictionary_ = false;
}

void Inflater::twiddle() {
    if (strm_ == nullptr) throw NullPointerException("Inflater::twiddle ()");
    int ret = inflateReset(strm_);
    if (ret != Z_OK)
        throw Exception(withZlibMessage("Inflater::twiddle () internal error", strm_, ret).c_str());
    // inflateReset has also zeroed zlib's totals, so getTotalIn now counts from the start of the
    // new stream. InflaterInputStream relies on this to recognise a proper end of data.
    finished_ = false;
}

void Inflater::end() {
    if (strm_ == nullptr) return;
    int ret = inflateEnd(strm_);
    std::string text = withZlibMessage("Inflater::end () internal error", strm_, ret);
    // Freed and cleared before the throw, so a second call, such as the destructor's, finds null
    // and returns.
    delete strm_;
    strm_ = nullptr;
    if (ret == Z_STREAM_ERROR) throw Exception(text.c_str());
}

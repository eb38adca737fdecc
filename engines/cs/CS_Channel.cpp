/*
 * Buffers the bytes of one connection in both directions and turns them into integers, text,
 * component references and request headers. Writers fill the output buffer and call
 * flushOutputBuffer when it lacks room; readers take from the input buffer and let fill fetch more
 * from the stream. References travel as paths of child ids below the bound root, so initialize
 * must set root and stream before requests are read. The path and target of the last full header
 * are remembered, and a short header, which is a bare request id, reuses them. Failures go through
 * csfail with the monitor of the root, or of the process when there is none. A process-wide slot
 * table, set up by startup, lets other code keep one value per channel with a cleanup.
 */
#include "CS_Channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "CS_ComponentNode.h"
#include "CS_Failure.h"
#include "CompactInteger.h"
#include "ElapsedClock.h"
#include "InputStream.h"
#include "Synchronized.h"
#include "Throwable.h"

namespace {

// The process-wide slot table; its lock exists from startup to shutdown.
std::atomic<CriticalSection*> g_slotLock{nullptr};
// A null entry marks a free slot, so the cleanup pointer doubles as the in-use flag. Entries are
// read and changed under g_slotLock.
CS_Channel::SlotCleanup g_slotCleanups[CS_Channel::kSlotCount] = {};

inline bool isSupplementary(int32_t c) { return c >= 0x10000 && c <= 0x10FFFF; }

// Bytes of one 16-bit unit (or a value treated as one) in modified UTF-8.
inline int32_t unitLength(int32_t c) {
    if (c >= 1 && c <= 127) return 1;
    // Zero lands here as well and is encoded as C0 80, so an encoded text contains no zero byte.
    if (c <= 2047) return 2;  // negative values too
    return 3;
}

// Puts one 16-bit unit (or a value treated as one) in modified UTF-8; answers the byte count.
inline int32_t encodeUnit(int32_t u, uint8_t* out) {
    int32_t len = unitLength(u);
    if (len == 1) {
        out[0] = static_cast<uint8_t>(u);
    } else if (len == 2) {
        // Five high bits, then six low bits: U+00E9 is 233, 233 >> 6 is 3 and 233 & 0x3F is 0x29,
        // which gives C3 A9.
        out[0] = static_cast<uint8_t>(0xC0 | ((u >> 6) & 0x1F));
        out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    } else {
        // Four, six and six bits: U+20AC gives E2 82 AC. Each half of a surrogate pair also takes
        // this form.
        out[0] = static_cast<uint8_t>(0xE0 | ((u >> 12) & 0x0F));
        out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
    }
    return len;
}

// The units of one character: a character above U+FFFF travels as its
// surrogate pair instead of losing its high bits.
inline int32_t unitsOf(int32_t c, int32_t units[2]) {
    if (isSupplementary(c)) {
        // The 20 bits left after the subtraction are split ten and ten. U+1F600 becomes 0xF600,
        // whose halves 0x3D and 0x200 give D83D and DE00.
        c -= 0x10000;
        units[0] = 0xD800 | (c >> 10);
        units[1] = 0xDC00 | (c & 0x3FF);
        return 2;
    }
    units[0] = c;
    return 1;
}

}  // namespace

CS_Channel::CS_Channel() {
    std::memset(m_output, 0, sizeof m_output);
    std::memset(m_input, 0, sizeof m_input);
}

CS_Channel::~CS_Channel() {
    // Once shutdown has removed the lock, the slot values are dropped without cleanup, so channels
    // that need theirs must be destroyed before it.
    CriticalSection* lock = g_slotLock.load(std::memory_order_acquire);
    if (lock == nullptr) return;
    try {
        // Holding the lock keeps slots from being freed or handed out again while the cleanups
        // run. Each registered cleanup is called, even when this channel's value is still zero.
        Synchronized guard(lock);
        for (int32_t i = 0; i < kSlotCount; ++i) {
            if (g_slotCleanups[i] != nullptr) g_slotCleanups[i](m_slotValues[i]);
        }
    } catch (...) {
        // A cleanup that throws must not take the destructor down.
    }
}

// --- binding -----------------------------------------------------------------

bool CS_Channel::initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input) {
    try {
        m_root = root;
        // The channel keeps the bare pointer and does not delete it here, so the stream must
        // outlive its use by the channel.
        m_inputStream = input;
        std::memset(m_slotValues, 0, sizeof m_slotValues);
        return true;
    } catch (...) {
        // With the root cleared first, getProgramMonitor falls back to the process monitor for the
        // report, and a failed channel is left bound to nothing.
        m_root = nullptr;
        m_inputStream = nullptr;
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_Channel::initialize()");
        return false;
    }
}

void CS_Channel::onRelease() {}

bool CS_Channel::release() {
    m_storedPath.count = 0;
    m_requestTarget = nullptr;
    m_root = nullptr;
    return true;
}

// The qualified call runs this class's release even when a subclass has its own.
bool CS_Channel::close() { return CS_Channel::release(); }

// After this a short header is refused with 11112 until a full header has set a new target: the
// empty path leads to the root, which does not match the null target.
void CS_Channel::resetTargets() {
    m_storedPath.count = 0;
    m_requestTarget = nullptr;
}

int32_t CS_Channel::getId() { return m_channelId; }

CS_RCPtr<CS_ProgramMonitor*> CS_Channel::getProgramMonitor() const {
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    try {
        // The copy holds the root during the call. An exception from it is swallowed because this
        // method is called while other failures are being reported and has to answer with some
        // monitor.
        CS_RCPtr<CS_ComponentNode*> root = m_root;
        if (root) monitor = root->getProgramMonitor();
    } catch (...) {
    }
    if (!monitor) monitor = csfail::processMonitor();
    return monitor;
}

// --- marks -------------------------------------------------------------------

void CS_Channel::markOutput() { m_outputMark = m_outputPosition; }

void CS_Channel::resetOutput() {
    // A mark past the position belongs to bytes that have already left.
    if (m_outputMark < 0 || m_outputMark > m_outputPosition) csfail::raise(11031, getProgramMonitor());
    // Dropping the bytes put since the mark takes no more than moving the position back; the next
    // write goes over them.
    m_outputPosition = m_outputMark;
}

void CS_Channel::markInput() { m_inputMark = m_inputPosition; }

void CS_Channel::resetInput() {
    // A negative mark means that none is set. makeRoomForInput can also bring that about, when it
    // gives up a mark it has no room to keep.
    if (m_inputMark < 0 || m_inputMark > m_inputLimit) csfail::raise(11031, getProgramMonitor());
    m_inputPosition = m_inputMark;
}

// --- writing -----------------------------------------------------------------

void CS_Channel::putByte(uint8_t b) {
    // One flush is tried, and flushOutputBuffer has to lower m_outputPosition for the byte to fit.
    if (m_outputPosition >= kBufferSize) {
        flushOutputBuffer();
        // A subclass that did not empty the buffer would make us write past it.
        if (m_outputPosition >= kBufferSize) csfail::raise(3012, getProgramMonitor());
    }
    m_output[m_outputPosition++] = b;
    ++m_written;
}

// On return the given number of bytes can be stored without further checks. The number must not
// exceed kBufferSize, or even an empty buffer fails with 3012.
void CS_Channel::ensureOutputRoom(int32_t bytes) {
    if (m_outputPosition > kBufferSize - bytes) {
        flushOutputBuffer();
        if (m_outputPosition > kBufferSize - bytes) csfail::raise(3012, getProgramMonitor());
    }
}

void CS_Channel::writeByte(int32_t value) { putByte(static_cast<uint8_t>(value)); }

template <class T>
void CS_Channel::putCompact(T value, int32_t (*encode)(T, uint8_t*)) {
    // The test is for five bytes, the longest compact form, since the length is not known until
    // the value is encoded. The encoder can then write straight into the buffer.
    if (m_outputPosition <= kBufferSize - 5) {
        const int32_t n = encode(value, m_output + m_outputPosition);
        m_outputPosition += n;
        m_written += static_cast<uint32_t>(n);
        return;
    }
    putBytesAtTheEdge(value, encode);
}

// Kept out of line, so that the buffered path above needs no registers saved.
template <class T>
void CS_Channel::putBytesAtTheEdge(T value, int32_t (*encode)(T, uint8_t*)) {
    // Near the end of the buffer the value is encoded aside and put byte by byte, so it may start
    // before a flush and end after it. putByte does the counting in m_written.
    uint8_t bytes[5];
    const int32_t n = encode(value, bytes);
    for (int32_t i = 0; i < n; ++i) putByte(bytes[i]);
}

void CS_Channel::writeInt(int32_t v) { putCompact(v, encodeCompactInt); }

void CS_Channel::writeCompactUnsigned(uint32_t v) { putCompact(v, encodeCompactUnsigned); }

void CS_Channel::writeShort(int32_t value) {
    // The flush comes while fewer than three bytes are free, but two are enough afterwards. The
    // high byte goes first, so 0x1234 is sent as 12 34.
    if (m_outputPosition > kBufferSize - 3) {
        flushOutputBuffer();
        if (m_outputPosition > kBufferSize - 2) csfail::raise(3012, getProgramMonitor());
    }
    m_output[m_outputPosition++] = static_cast<uint8_t>(value >> 8);
    m_output[m_outputPosition++] = static_cast<uint8_t>(value);
    m_written += 2;
}

void CS_Channel::write(const uint8_t* bytes, int32_t length) {
    // Tested before the pointer, so a null block of length zero is accepted and writes nothing.
    if (length <= 0) return;
    if (bytes == nullptr) csfail::raise(3015, getProgramMonitor());
    // A block as long as the buffer cannot be held in it and is passed on whole. A shorter one is
    // at most kBufferSize - 1 long, so length + 1 fits an empty buffer: with 10 bytes free, a
    // block of 10 asks for 11 and causes a flush.
    if (length >= kBufferSize) {
        writeLargeByteArray(bytes, length);
    } else {
        // The block must fit with at least one byte to spare.
        if (length >= kBufferSize - m_outputPosition) ensureOutputRoom(length + 1);
        std::memcpy(m_output + m_outputPosition, bytes, static_cast<size_t>(length));
        m_outputPosition += length;
    }
    m_written += static_cast<uint32_t>(length);
}

// Must agree byte for byte with encodeUnit, because writeUTF and writeCompactUTF send this number
// ahead of the text and writeUTFBody reserves room by it. U+0041, U+00E9 and U+1F600 together give
// 1 + 2 + 6 = 9. The 64-bit sum lets the callers see a text that is too long for its length field.
int64_t CS_Channel::utfLength(const wchar_t* text, size_t count) {
    int64_t bytes = 0;
    size_t i = 0;
    // Four characters a time while they are all one byte long. No zero comes
    // before count, so a character is one byte exactly when no bit above the
    // lowest seven is set.
    for (; i + 4 <= count; i += 4) {
        const uint32_t any = static_cast<uint32_t>(text[i]) | static_cast<uint32_t>(text[i + 1]) |
                             static_cast<uint32_t>(text[i + 2]) | static_cast<uint32_t>(text[i + 3]);
        // The group has not been counted yet, so the loop below starts again at its first
        // character and handles the rest singly.
        if ((any & ~0x7Fu) != 0) break;
        bytes += 4;
    }
    for (; i < count; ++i) {
        int32_t c = static_cast<int32_t>(text[i]);
        if (c <= 127 && c >= 1) {
            ++bytes;
            continue;
        }
        // Six bytes because both surrogates take three each.
        bytes += isSupplementary(c) ? 6 : unitLength(c);
    }
    return bytes;
}

void CS_Channel::writeUTFBody(const wchar_t* text, size_t count, int64_t byteCount) {
    // A null text has been announced with length zero by the callers, so nothing may follow.
    if (text == nullptr) return;
    if (byteCount <= kBufferSize - m_outputPosition) {
        // It all fits: straight into the buffer.
        uint8_t* out = m_output + m_outputPosition;
        if (byteCount == static_cast<int64_t>(count)) {
            // As many bytes as characters: every one is ASCII.
            for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(text[i]);
        } else {
            // This loop and the one below stop at the terminator, not at count, so the text must
            // be null-terminated and hold no earlier zero.
            for (const wchar_t* p = text; *p != 0; ++p) {
                const int32_t c = static_cast<int32_t>(*p);
                if (c >= 1 && c <= 127) {
                    *out++ = static_cast<uint8_t>(c);
                    continue;
                }
                int32_t units[2];
                const int32_t n = unitsOf(c, units);
                for (int32_t k = 0; k < n; ++k) out += encodeUnit(units[k], out);
            }
        }
        // The position moves by the announced count, not by what the loop wrote. The two are equal
        // as long as byteCount is utfLength of this very text.
        m_outputPosition += static_cast<int32_t>(byteCount);
        m_written += static_cast<uint32_t>(byteCount);
        return;
    }
    // A text that does not fit goes through putByte, so flushes may fall anywhere, even inside a
    // character. putByte counts the bytes, so m_written is not raised here.
    for (const wchar_t* p = text; *p != 0; ++p) {
        int32_t units[2];
        const int32_t count = unitsOf(static_cast<int32_t>(*p), units);
        for (int32_t k = 0; k < count; ++k) {
            uint8_t bytes[3];
            const int32_t len = encodeUnit(units[k], bytes);
            for (int32_t i = 0; i < len; ++i) putByte(bytes[i]);
        }
    }
}

void CS_Channel::writeUTF(const wchar_t* text) {
    const size_t count = text != nullptr ? std::wcslen(text) : 0;
    int64_t bytes = utfLength(text, count);
    // Checked before the length is written, so a text that is too long leaves the output
    // untouched. The limit is on encoded bytes: 30000 characters of three bytes each make 90000
    // and are refused.
    if (bytes > 0xFFFF) csfail::raise(11225, getProgramMonitor());
    // Two bytes, high one first: a text of 300 bytes is announced as 01 2C. A null text is sent
    // just like an empty one, with length zero.
    putByte(static_cast<uint8_t>(bytes >> 8));
    putByte(static_cast<uint8_t>(bytes));
    writeUTFBody(text, count, bytes);
}

void CS_Channel::writeCompactUTF(const wchar_t* text) {
    const size_t count = text != nullptr ? std::wcslen(text) : 0;
    int64_t bytes = utfLength(text, count);
    // The count is a signed 32-bit compact integer.
    if (bytes > std::numeric_limits<int32_t>::max()) csfail::raise(11225, getProgramMonitor());
    writeInt(static_cast<int32_t>(bytes));
    writeUTFBody(text, count, bytes);
}

void CS_Channel::writeComponentArgument(const CS_RCPtr<CS_ComponentNode*>& target) {
    try {
        if (!target) csfail::raise(3015, getProgramMonitor());
        // Collect the whole path before writing, so that a failure writes nothing.
        int32_t ids[kMaxPathLength];
        int32_t n = 0;
        // Used just for comparison. The climb ends on reaching the root; a target that is not
        // below it runs out of parents and fails with 11068. The root itself as target gives an
        // empty path.
        CS_ComponentNode* root = m_root.get();
        // The caller holds the target; each parent above it is held here.
        CS_ComponentNode* node = target.get();
        CS_RCPtr<CS_ComponentNode*> held;
        while (node != root) {
            // A deeper path cannot be addressed; fail instead of overrunning the path.
            if (n == kMaxPathLength) csfail::raise(11121, getProgramMonitor());
            // Ids are collected from the target upwards, the reverse of the order in which the
            // reader walks.
            ids[n++] = node->getId();
            CS_RCPtr<CS_ComponentNode*> parent = node->getParent();
            if (!parent) csfail::raise(11068, getProgramMonitor());
            // The parent is obtained from the node before the old hold is replaced, so the node
            // stays alive during getParent.
            held = std::move(parent);
            node = held.get();
        }
        // The count goes first, then the ids from the top down. For a target with id 7 under a
        // child of the root with id 3, ids holds 7, 3 and the output is 2, 3, 7.
        writeInt(n);
        while (n > 0) writeInt(ids[--n]);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_Channel::writeComponentArgument()");
        csfail::rethrow(error);
    }
}

void CS_Channel::writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId) {
    try {
        if (!target) csfail::raise(3015, getProgramMonitor());
        if (!m_root) csfail::raise(3014, getProgramMonitor());
        // readComponent tells a full header from a short one by this marker, then reads the path
        // and the request id in the order written here.
        writeInt(kFullHeaderMarker);
        writeComponentArgument(target);
        writeInt(requestId);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_Channel::writeComponent()");
        csfail::rethrow(error);
    }
}

// --- reading -----------------------------------------------------------------

int32_t CS_Channel::readInput(uint8_t* buffer, int32_t offset, int32_t length) {
    // The callers treat an answer that is not positive as no bytes, so a missing stream looks like
    // the end of input.
    if (m_inputStream == nullptr || length <= 0) return -1;
    try {
        return m_inputStream->read(buffer, offset, length);
    } catch (const Throwable& e) {
        // Every failure of the stream below is an input failure: the connection
        // cannot go on, so it must keep the id that says so.
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, 0x4000000A, 11114, L"%hs",
                          e.getMessage() != nullptr ? e.getMessage() : "");
        csfail::rethrow(monitor);
    }
}

void CS_Channel::makeRoomForInput() {
    // fill comes here after the buffered bytes are used up, so just the bytes from the mark on can
    // still be needed. With a mark behind the position and space left, nothing moves and new bytes
    // are appended.
    m_inputLimit = 0;
    if (m_inputMark < 0) {
        m_inputPosition = 0;
    } else if (m_inputMark == m_inputPosition) {
        // Nothing has been read since the mark, so there is nothing to keep and both can go back
        // to the start.
        m_inputPosition = 0;
        m_inputMark = 0;
    } else if (m_inputPosition > kBufferSize - 1) {
        if (m_inputMark == 0) {
            // The marked bytes take up the whole buffer. The mark is given up so that reading can
            // go on, and a later resetInput fails with 11031.
            m_inputPosition = 0;
            m_inputMark = -1;
        } else {
            // The bytes since the mark slide to the front. In a buffer of 8 with the mark at 5 and
            // the position at 8, three bytes move to 0 to 2, the position becomes 3 and the mark
            // 0. The areas can overlap, hence memmove.
            int32_t kept = m_inputPosition - m_inputMark;
            std::memmove(m_input, m_input + m_inputMark, static_cast<size_t>(kept));
            m_inputPosition = kept;
            m_inputMark = 0;
        }
    }
}

void CS_Channel::fill(int32_t /*bytesRequested*/) {
    // Unread bytes are never overwritten.
    if (m_inputPosition < m_inputLimit) return;
    makeRoomForInput();
    // At least 1, since makeRoomForInput leaves the position below kBufferSize.
    const int32_t room = kBufferSize - m_inputPosition;
    // The rate is estimated over large reads only: a smaller room needs no clock.
    const bool timed = room > kRateReadBytes;
    int64_t before = timed ? currentTimeNanos() : 0;
    int32_t count = readInput(m_input, m_inputPosition, room);
    if (timed && count > kRateReadBytes) updateInputRate(currentTimeNanos() - before, count);
    // When nothing arrived the limit equals the position, and that is how the callers recognize
    // the end of input. One read is made, so fewer bytes than the caller wants may arrive.
    m_inputLimit = m_inputPosition + (count > 0 ? count : 0);
}

// Reads past the input buffer into the caller's memory. It leaves m_read alone; read adds the
// bytes.
int32_t CS_Channel::readLargeByteArray(uint8_t* buffer, int32_t offset, int32_t length) {
    const bool timed = length > kRateReadBytes;
    int64_t before = timed ? currentTimeNanos() : 0;
    int32_t count = readInput(buffer, offset, length);
    if (timed && count > kRateReadBytes) updateInputRate(currentTimeNanos() - before, count);
    return count;
}

int64_t CS_Channel::currentTimeNanos() { return veltrane::ElapsedClock::nanos(); }

void CS_Channel::updateInputRate(int64_t elapsedNanos, int32_t count) {
    // A clock that stands still or runs backwards adds nothing.
    m_elapsedNanos += elapsedNanos > 0 ? elapsedNanos : 0;
    // Keeps the division below from dividing by zero when no time was measured.
    if (m_elapsedNanos == 0) m_elapsedNanos = 500000;
    m_totalRead += count;
    int64_t diff = m_totalRead - m_bytesAtLastEstimate;
    // The first estimate is made at once; later ones wait until more than m_rateThreshold bytes
    // have come in, while bytes and time keep adding up.
    if (m_bitRate != 0 && diff <= m_rateThreshold) return;
    // 128 bits: the byte count times 8e9 overflows 64 bits past about 1 GB.
    __int128 bits = static_cast<__int128>(diff) * 8000000000LL;
    // Bytes times 8 bits times 1e9 nanoseconds, over the elapsed nanoseconds: 100000 bytes in 10
    // ms give 8e14 / 1e7 = 80000000 bits per second.
    m_bitRate = static_cast<int64_t>(bits / m_elapsedNanos);
    m_bytesAtLastEstimate = m_totalRead;
    m_elapsedNanos = 0;
}

int32_t CS_Channel::available() {
    int32_t buffered = m_inputLimit - m_inputPosition;
    if (m_inputStream == nullptr) return buffered;
    try {
        int32_t more = m_inputStream->available();
        // An answer of zero or less from the stream does not reduce the buffered count.
        return more > 0 ? buffered + more : buffered;
    } catch (const Throwable& e) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, 0x4000000A, 11114, L"%hs",
                          e.getMessage() != nullptr ? e.getMessage() : "");
        csfail::rethrow(monitor);
    }
}

uint8_t CS_Channel::readByte() {
    if (m_inputPosition >= m_inputLimit) {
        fill(1);
        // Still empty after a fill means that the input has ended, which is reported as 11018.
        if (m_inputPosition >= m_inputLimit) csfail::raise(11018, getProgramMonitor());
    }
    ++m_read;
    return m_input[m_inputPosition++];
}

// Just the value 1 counts as true; 2 or 255 read as false.
bool CS_Channel::readBoolean() { return readByte() == 1; }

int32_t CS_Channel::readInt() {
    // A value takes 1, 2, 4 or 5 bytes, and the top bits of the first three say which. Five
    // buffered bytes are required even for a short value, so that the decoder need not check
    // again; otherwise readIntByBytes takes over. Both must decode alike.
    if (m_inputLimit - m_inputPosition >= 5) {
        // All the bytes it can take are buffered: decode in place.
        const uint8_t* in = m_input + m_inputPosition;
        uint32_t b0 = in[0];
        int32_t value;
        int32_t n;
        if ((b0 & 0x80) == 0) {
            // Seven bits, with the sign bit shifted to the top and back: 3F is 63 and 7F is -1, so
            // one byte covers -64 to 63.
            value = static_cast<int32_t>(b0 << 25) >> 25;
            n = 1;
        } else {
            uint32_t b1 = in[1];
            uint32_t bits = ((b0 & 0x7F) << 7) | (b1 & 0x7F);
            if ((b1 & 0x80) == 0) {
                // Fourteen bits, -8192 to 8191: the bytes 81 00 give 1 << 7 = 128.
                value = static_cast<int32_t>(bits << 18) >> 18;
                n = 2;
            } else {
                uint32_t b2 = in[2];
                // The fourth byte has no flag bit and gives all its eight bits, so there are now
                // 14 + 7 + 8 = 29.
                bits = (bits << 15) | ((b2 & 0x7F) << 8) | in[3];
                if ((b2 & 0x80) == 0) {
                    // 29 bits are extended by shifting three places: 80 81 00 00 gives 1 << 15 =
                    // 32768.
                    value = static_cast<int32_t>(bits << 3) >> 3;
                    n = 4;
                } else {
                    // The last byte supplies the three lowest bits, which completes 32, so no sign
                    // extension is needed. Its upper five bits are ignored.
                    value = static_cast<int32_t>((bits << 3) | (in[4] & 0x07u));
                    n = 5;
                }
            }
        }
        m_inputPosition += n;
        m_read += static_cast<uint32_t>(n);
        return value;
    }
    return readIntByBytes();
}

// Kept out of line, so that the buffered path above needs no registers saved.
int32_t CS_Channel::readIntByBytes() {
    // The same decoding as in readInt, but each byte may trigger a fill, so a value can be split
    // between two reads of the stream. readByte moves the position and counts.
    uint32_t b0 = readByte();
    if ((b0 & 0x80) == 0) return static_cast<int32_t>(b0 << 25) >> 25;
    uint32_t b1 = readByte();
    uint32_t bits = ((b0 & 0x7F) << 7) | (b1 & 0x7F);
    if ((b1 & 0x80) == 0) return static_cast<int32_t>(bits << 18) >> 18;
    uint32_t b2 = readByte();
    uint32_t b3 = readByte();
    bits = (bits << 15) | ((b2 & 0x7F) << 8) | b3;
    if ((b2 & 0x80) == 0) return static_cast<int32_t>(bits << 3) >> 3;
    uint32_t b4 = readByte();
    return static_cast<int32_t>((bits << 3) | (b4 & 0x07));
}

int16_t CS_Channel::readShort() { return static_cast<int16_t>(readUnsignedShort()); }

uint16_t CS_Channel::readUnsignedShort() {
    if (m_inputLimit - m_inputPosition >= 2) {
        const uint8_t* in = m_input + m_inputPosition;
        m_inputPosition += 2;
        m_read += 2;
        return static_cast<uint16_t>((in[0] << 8) | in[1]);
    }
    // With fewer than two bytes buffered, readFully joins the halves across a fill.
    uint8_t bytes[2];
    readFully(bytes, 0, 2);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

int64_t CS_Channel::readLong() {
    // Two compact integers, the high half first. The unsigned casts keep a negative low half from
    // spreading into the high one: 0 and then -1 give 4294967295.
    uint32_t high = static_cast<uint32_t>(readInt());
    uint32_t low = static_cast<uint32_t>(readInt());
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int32_t CS_Channel::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length <= 0) return 0;
    if (buffer == nullptr || offset < 0) csfail::raise(3015, getProgramMonitor());
    int32_t delivered = 0;
    while (length > 0) {
        if (m_inputPosition >= m_inputLimit) {
            // Large remainders skip the buffer, but just when it is empty, so the order of bytes
            // holds, and when no mark is set, since resetInput could not bring back bytes that
            // were never buffered.
            if (length > kBufferSize - 1 && m_inputMark < 0) {
                int32_t n = readLargeByteArray(buffer, offset, length);
                if (n > 0) {
                    m_read += static_cast<uint32_t>(n);
                    // Returns after one direct read even if more was asked for, so the answer can
                    // be less than length. Callers that need it all use readFully.
                    return delivered + n;
                }
            }
            fill(length);
            // A direct read that brought nothing also ends up here, after one more attempt through
            // fill.
            if (m_inputPosition >= m_inputLimit) csfail::raise(11018, getProgramMonitor());
        }
        int32_t n = m_inputLimit - m_inputPosition;
        if (n > length) n = length;
        std::memcpy(buffer + offset, m_input + m_inputPosition, static_cast<size_t>(n));
        m_inputPosition += n;
        m_read += static_cast<uint32_t>(n);
        offset += n;
        length -= n;
        delivered += n;
    }
    return delivered;
}

void CS_Channel::readFully(uint8_t* buffer, int32_t offset, int32_t length) {
    while (length > 0) {
        // Repeats because read may stop early after a direct read; the end of input raises 11018
        // inside it.
        int32_t n = read(buffer, offset, length);
        if (n <= 0) csfail::raise(11018, getProgramMonitor());
        offset += n;
        length -= n;
    }
}

// Answers the given room when the text is sure to fit, otherwise a new array that the caller owns
// and returns through freeString. The caller has to compare the answer with its room to know which
// it got.
wchar_t* CS_Channel::readUTFBody(int64_t byteCount, wchar_t* room, size_t roomSize) {
    // Grow with the bytes that actually arrive: a count from the peer alone
    // never sizes an allocation. A text has no more characters than bytes, so
    // a given room that holds byteCount + 1 characters needs no allocation.
    const bool inRoom = room != nullptr && byteCount >= 0 && static_cast<uint64_t>(byteCount) < roomSize;
    size_t capacity = inRoom ? static_cast<size_t>(byteCount) + 1
                             : static_cast<size_t>(byteCount < 4096 ? byteCount : 4096) + 1;
    std::unique_ptr<wchar_t[]> owned;
    wchar_t* text = room;
    try {
        if (!inRoom) {
            owned.reset(new wchar_t[capacity]);
            text = owned.get();
        }
        size_t n = 0;
        int64_t remaining = byteCount;
        while (remaining > 0) {
            if (n + 1 < capacity) {
                // A run of buffered ASCII bytes is copied as it is (an ASCII
                // unit never joins a surrogate pair).
                int64_t run = std::min<int64_t>(remaining, m_inputLimit - m_inputPosition);
                // One place is kept for the terminator. When the array is full the run is empty,
                // and the text goes on through the byte-at-a-time way, which makes the array grow.
                run = std::min<int64_t>(run, static_cast<int64_t>(capacity - 1 - n));
                const uint8_t* in = m_input + m_inputPosition;
                int64_t k = 0;
                // Eight bytes a time while none has its top bit set.
                for (uint64_t w; k + 8 <= run; k += 8) {
                    // Copied out rather than read through a cast pointer, as the position need not
                    // be aligned.
                    std::memcpy(&w, in + k, sizeof w);
                    if ((w & 0x8080808080808080ull) != 0) break;
                    for (int64_t j = 0; j < 8; ++j)
                        text[n + static_cast<size_t>(k + j)] = static_cast<wchar_t>(in[k + j]);
                }
                while (k < run && in[k] < 0x80) {
                    text[n + static_cast<size_t>(k)] = static_cast<wchar_t>(in[k]);
                    ++k;
                }
                if (k > 0) {
                    n += static_cast<size_t>(k);
                    m_inputPosition += static_cast<int32_t>(k);
                    m_read += static_cast<uint32_t>(k);
                    remaining -= k;
                    continue;
                }
            }
            uint32_t b;
            // Three bytes is the longest unit, so no form can run past the buffered input. The
            // tests on remaining keep a unit from reaching beyond the announced length.
            if (m_inputLimit - m_inputPosition >= 3 && n + 1 < capacity) {
                // The next unit's bytes are buffered: decode it in place.
                const uint8_t* in = m_input + m_inputPosition;
                b = in[0];
                uint32_t unit = 0;
                int32_t used = 0;
                if (b < 0x80) {
                    unit = b;
                    used = 1;
                } else if (b >= 0xC0 && b <= 0xDF && remaining >= 2 && (in[1] & 0xC0) == 0x80) {
                    unit = ((b & 0x1F) << 6) | (in[1] & 0x3Fu);
                    used = 2;
                } else if (b >= 0xE0 && b <= 0xEF && remaining >= 3 && (in[1] & 0xC0) == 0x80 &&
                           (in[2] & 0xC0) == 0x80) {
                    unit = ((b & 0x0F) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
                    used = 3;
                }
                // A unit that is not well formed goes the byte-at-a-time way, which reports it.
                if (used > 0) {
                    m_inputPosition += used;
                    m_read += static_cast<uint32_t>(used);
                    remaining -= used;
                    if (unit >= 0xDC00 && unit <= 0xDFFF && n > 0 && text[n - 1] >= 0xD800 &&
                        text[n - 1] <= 0xDBFF) {
                        uint32_t high = static_cast<uint32_t>(text[n - 1]);
                        // The low surrogate is merged into the high one already stored, so the
                        // text does not get longer: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                        // 0x1F600. The writer splits such characters the same way.
                        text[n - 1] =
                            static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    } else {
                        text[n++] = static_cast<wchar_t>(unit);
                    }
                    continue;
                }
            }
            // Reached when the unit may be split by the end of the buffer, when the array is full,
            // or when the bytes are malformed. readByte fills as needed.
            b = readByte();
            uint32_t unit;
            if (b < 0x80) {
                unit = b;
                remaining -= 1;
            } else if (b >= 0xC0 && b <= 0xDF) {
                // Checked before the next byte is taken, so a cut-off unit does not eat into the
                // value that follows the text.
                if (remaining < 2) csfail::raise(11224, getProgramMonitor());
                uint32_t b1 = readByte();
                if ((b1 & 0xC0) != 0x80) csfail::raise(11224, getProgramMonitor());
                unit = ((b & 0x1F) << 6) | (b1 & 0x3F);
                remaining -= 2;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (remaining < 3) csfail::raise(11224, getProgramMonitor());
                uint32_t b1 = readByte();
                if ((b1 & 0xC0) != 0x80) csfail::raise(11224, getProgramMonitor());
                uint32_t b2 = readByte();
                if ((b2 & 0xC0) != 0x80) csfail::raise(11224, getProgramMonitor());
                unit = ((b & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
                remaining -= 3;
            } else {
                // A stray continuation byte (80 to BF) or a lead byte from F0 up. Four-byte
                // sequences do not occur in this format, because such characters travel as two
                // units.
                csfail::raise(11224, getProgramMonitor());
            }
            // Joining comes before the capacity test because it needs no new place.
            if (unit >= 0xDC00 && unit <= 0xDFFF && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) {
                uint32_t high = static_cast<uint32_t>(text[n - 1]);
                text[n - 1] = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            if (n + 1 >= capacity) {
                // Doubles up to the announced size: for 10000 bytes without a room the capacities
                // are 4097, 8194 and 10001. A given room is never outgrown, since it is used only
                // if it holds byteCount + 1.
                size_t grown = capacity * 2;
                size_t limit = static_cast<size_t>(byteCount) + 1;
                if (grown > limit) grown = limit;
                std::unique_ptr<wchar_t[]> bigger(new wchar_t[grown]);
                std::memcpy(bigger.get(), text, n * sizeof(wchar_t));
                owned = std::move(bigger);
                text = owned.get();
                capacity = grown;
            }
            text[n++] = static_cast<wchar_t>(unit);
        }
        text[n] = 0;
        return inRoom ? text : owned.release();
    } catch (const CS_Exception&) {
        // A CS_Exception keeps its own id, which readers above may depend on. Anything else, such
        // as a failed allocation, becomes 3012.
        throw;
    } catch (...) {
        csfail::raise(3012, getProgramMonitor());
    }
}

// Without a room the text is always a new array, to be released with freeString.
wchar_t* CS_Channel::readUTF() { return readUTF(nullptr, 0); }

wchar_t* CS_Channel::readCompactUTF() { return readCompactUTF(nullptr, 0); }

wchar_t* CS_Channel::readUTF(wchar_t* room, size_t roomSize) {
    int64_t count = readUnsignedShort();
    return readUTFBody(count, room, roomSize);
}

wchar_t* CS_Channel::readCompactUTF(wchar_t* room, size_t roomSize) {
    int32_t count = readInt();
    // The count comes from the peer, so it is bounded before any text is read. A negative one
    // would otherwise pass as an empty text.
    if (count < 0 || count > kMaxCompactStringBytes) csfail::raise(11224, getProgramMonitor());
    return readUTFBody(count, room, roomSize);
}

// For arrays the readers allocated, not for a room the caller passed in. Answers false for null.
bool CS_Channel::freeString(wchar_t* text) {
    if (text == nullptr) return false;
    delete[] text;
    return true;
}

// --- component references and request headers ---------------------------------

void CS_Channel::readPath(Path& path) {
    int32_t n = readInt();
    // Must come before the loop, as path.ids has room for kMaxPathLength entries.
    if (n > kMaxPathLength) csfail::raise(11121, getProgramMonitor());
    // Zero and negative counts both become the empty path, which stands for the root.
    path.count = n > 0 ? n : 0;
    for (int32_t i = 0; i < path.count; ++i) path.ids[i] = readInt();
}

namespace {

// The root's child of the id. The root is held for the call: the channel's own
// may be replaced meanwhile.
CS_RCPtr<CS_ComponentNode*> childOfRoot(const CS_RCPtr<CS_ComponentNode*>& root, int32_t id,
                                        const CS_Channel& channel) {
    CS_RCPtr<CS_ComponentNode*> held = root;
    if (!held) csfail::raise(11112, channel.getProgramMonitor());
    return held->getChild(id);
}

// A walk of at least one step. Every node is made in the one pointer that is
// returned, so that the answer needs no move of its own.
CS_RCPtr<CS_ComponentNode*> walkDown(const CS_RCPtr<CS_ComponentNode*>& root, const CS_Channel::Path& path,
                                     const CS_Channel& channel) {
    CS_RCPtr<CS_ComponentNode*> current = childOfRoot(root, path.ids[0], channel);
    for (int32_t i = 1; i < path.count; ++i) {
        // Each step checks the one before it. An empty answer from the last step is returned as it
        // is, for the caller to judge.
        if (!current) csfail::raise(11112, channel.getProgramMonitor());
        current = current->getChild(path.ids[i]);
    }
    return current;
}

// Walks a path down from the root; 11112 without a component to start from,
// 11068 (from getChild) for an id that names no child.
CS_RCPtr<CS_ComponentNode*> walkPath(const CS_RCPtr<CS_ComponentNode*>& root, const CS_Channel::Path& path,
                                     const CS_Channel& channel) {
    // May be empty when no root is bound; the 11112 for that case is raised in childOfRoot, for
    // paths with at least one id.
    if (path.count == 0) return root;
    return walkDown(root, path, channel);
}

// From a catch: the failure, framed as a component argument's.
[[noreturn]] void rethrowAsComponentArgument(const CS_Channel& channel) {
    CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(channel.getProgramMonitor(), 0x40000009);
    csfail::frame(error, 0x40000008, L"CS_Channel::readComponentArgument()");
    csfail::rethrow(error);
}

// The walk of a request header's path, made straight into the caller's
// pointer; a failure is framed as a component argument's.
CS_RCPtr<CS_ComponentNode*> walkHeaderPath(const CS_RCPtr<CS_ComponentNode*>& root,
                                           const CS_Channel::Path& path, const CS_Channel& channel) {
    try {
        return walkPath(root, path, channel);
    } catch (...) {
        rethrowAsComponentArgument(channel);
    }
}

}  // namespace

CS_RCPtr<CS_ComponentNode*> CS_Channel::readComponentArgument(Path& path) {
    try {
        // The path goes to the caller's object, so reading an argument does not disturb the stored
        // path that short headers depend on.
        readPath(path);
        return walkPath(m_root, path, *this);
    } catch (...) {
        rethrowAsComponentArgument(*this);
    }
}

CS_RCPtr<CS_ComponentNode*> CS_Channel::resolvePath(const Path& path) {
    try {
        return walkPath(m_root, path, *this);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 0x40000009);
        // Recorded and answered with an empty pointer instead of being thrown; readComponent turns
        // that into 11112.
        csfail::situation(error, 0x40000008, 3019, L"%s", L"CS_Channel::findComponent()");
        return CS_RCPtr<CS_ComponentNode*>();
    }
}

CS_RCPtr<CS_ComponentNode*> CS_Channel::readFullHeader(CS_RequestId& requestId, bool& reading) {
    // Forgotten before anything is read, so a header that breaks off halfway does not leave the
    // earlier path in force.
    m_storedPath.count = 0;
    Path path;
    // The steps of readPath are repeated here because reading has to turn false before 11121 is
    // raised; otherwise readComponent would take a path that is too long for a broken input.
    int32_t n = readInt();
    if (n > kMaxPathLength) {
        // A bad header, not a broken input.
        reading = false;
        csfail::raise(11121, getProgramMonitor());
    }
    path.count = n > 0 ? n : 0;
    for (int32_t i = 0; i < path.count; ++i) path.ids[i] = readInt();
    requestId = readInt();
    // The request id was the last part to read. From here on a failure is about the meaning of the
    // header, and the input stands at the first byte after it.
    reading = false;
    // Stored before the walk, so the path remains even if it names no component. readComponent
    // then clears the target, and short headers are still refused.
    m_storedPath = path;
    CS_RCPtr<CS_ComponentNode*> target = walkHeaderPath(m_root, path, *this);
    m_requestTarget = target;
    return target;
}

CS_RCPtr<CS_ComponentNode*> CS_Channel::readComponent(CS_RequestId& requestId) {
    // The whole header is read before it is interpreted. A failure to read it
    // is an input failure and is thrown with its own id (the receive loop tells
    // a broken connection from a bad request by it); a header that reads but
    // names no component is recorded and answered with an empty target.
    bool reading = true;
    bool full = false;
    try {
        // The first integer is either the marker or already the request id of a short header.
        int32_t first = readInt();
        if (first == kFullHeaderMarker) {
            full = true;
            return readFullHeader(requestId, reading);
        }
        requestId = first;
        reading = false;
        CS_RCPtr<CS_ComponentNode*> target = resolvePath(m_storedPath);
        // The path is walked again for each short header and must lead to the very component
        // remembered. If that one was removed or another now has its id, the request is refused
        // instead of going to the wrong component.
        if (!target || target.get() != m_requestTarget.get()) csfail::raise(11112, getProgramMonitor());
        return target;
    } catch (...) {
        // A full header that fails leaves no target for the short ones after it.
        if (full) m_requestTarget = nullptr;
        CS_RCPtr<CS_ProgramMonitor*> error = reading ? csfail::caughtInput(getProgramMonitor(), 0x40000009)
                                                     : csfail::caught(getProgramMonitor(), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_Channel::readComponent()");
        // Rethrown just when the header could not be read. For a bad header the caller gets an
        // empty target and can go on with the next one; requestId is set if the header was read to
        // its end.
        if (reading) csfail::rethrow(error);
        return CS_RCPtr<CS_ComponentNode*>();
    }
}

// --- channel slots -------------------------------------------------------------

bool CS_Channel::startup() {
    try {
        // A repeated startup keeps the existing lock but clears the table, so slots handed out
        // earlier count as free again.
        if (g_slotLock.load(std::memory_order_acquire) == nullptr) {
            g_slotLock.store(new CriticalSection(), std::memory_order_release);
        }
        Synchronized guard(g_slotLock.load(std::memory_order_acquire));
        for (auto& cleanup : g_slotCleanups) cleanup = nullptr;
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::processMonitor();
        csfail::situation(monitor, 0x40000008, 3019, L"%s", L"CS_Channel::startup()");
        return false;
    }
}

// The exchange makes a second call harmless, as it deletes null. Afterwards allocateSlot answers
// -1, freeSlot does nothing and destructors skip the cleanups.
void CS_Channel::shutdown() { delete g_slotLock.exchange(nullptr, std::memory_order_acq_rel); }

int32_t CS_Channel::allocateSlot(SlotCleanup cleanup) {
    CriticalSection* lock = g_slotLock.load(std::memory_order_acquire);
    // A null cleanup is refused because the table would still show the slot as free.
    if (lock == nullptr || cleanup == nullptr) return -1;
    Synchronized guard(lock);
    for (int32_t i = 0; i < kSlotCount; ++i) {
        if (g_slotCleanups[i] == nullptr) {
            g_slotCleanups[i] = cleanup;
            // The index is valid for all channels, and each channel keeps its own value under it.
            return i;
        }
    }
    return -1;
}

void CS_Channel::freeSlot(int32_t slot) {
    if (slot < 0 || slot >= kSlotCount) return;
    CriticalSection* lock = g_slotLock.load(std::memory_order_acquire);
    if (lock == nullptr) return;
    Synchronized guard(lock);
    // No cleanup is run here, so the owner has to deal with values still stored in channels first.
    g_slotCleanups[slot] = nullptr;
}

void CS_Channel::setSlotValue(int32_t slot, uint32_t value) {
    if (slot < 0 || slot >= kSlotCount) return;
    // No lock is taken: the lock guards the shared table, while the values belong to this one
    // channel.
    m_slotValues[slot] = value;
}

uint32_t CS_Channel::getSlotValue(int32_t slot) const {
    // An invalid slot, such as the -1 of a failed allocateSlot, reads as 0, the same as a slot not
    // set since initialize.
    if (slot < 0 || slot >= kSlotCount) return 0;
    return m_slotValues[slot];
}

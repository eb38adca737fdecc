/*
 * Records situations and their arguments for one owning thread, sends or receives the record, and
 * prints it to the client log. A record has one of two forms, raw 32-bit words or a compact
 * stream, and both use the same data bytes behind a small header. A thread takes the monitor with
 * attachReset or reclaim, adds items with record and recordArgument, and gives it up with
 * detachReset. Item calls answer result codes, while write and read can throw. The write position,
 * the dirty mark and the form have to change together, which is why clearRecord resets them in one
 * place.
 */
#include "CS_ThreadMonitor.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "CS_Exception.h"
#include "CS_Situations.h"
#include "CS_ThreadMonitorPool.h"
#include "ClientLogSink.h"
#include "Throwable.h"

using veltrane::FormatArgs;
using veltrane::WideFormat;

namespace {

// A tag opens each item in both forms, as a word in the raw form and as a character in the stream
// form. formatToLog refuses a tag it does not know, so a new one needs a branch there too.
constexpr uint32_t kTagSituation = 'm';
constexpr uint32_t kTagSigned = 'd';
constexpr uint32_t kTagUnsigned = 'u';
constexpr uint32_t kTagText = 's';

// The copy lets p have any alignment. Words keep the machine's own byte order, also when write
// sends the raw area.
uint32_t loadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void storeWord(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// All bits set stands for "no thread"; a zero could not be told from a real id on every platform.
pthread_t CS_ThreadMonitor::freeOwner() { return static_cast<pthread_t>(~static_cast<pthread_t>(0)); }

// Both byte streams lie over the same bytes after the header, so what out_ writes can be read back
// through in_ without a copy.
CS_ThreadMonitor::CS_ThreadMonitor(CS_ThreadMonitorPool* pool)
    : inBytes_(area_ + kHeaderSize, kDataSize),
      outBytes_(area_ + kHeaderSize, kDataSize),
      in_(&inBytes_),
      out_(&outBytes_),
      pool_(pool),
      owner_(freeOwner()) {
    std::memset(area_, 0, sizeof area_);
    text_[0] = 0;
}

CS_ThreadMonitor::~CS_ThreadMonitor() = default;

// The header holds the module at byte 0, the situation at byte 4 and the last error at byte 8.
uint32_t CS_ThreadMonitor::getModule() const { return loadWord(area_); }
int CS_ThreadMonitor::getSituationId() { return static_cast<int32_t>(loadWord(area_ + 4)); }
int CS_ThreadMonitor::getLastError() { return static_cast<int32_t>(loadWord(area_ + 8)); }
void CS_ThreadMonitor::setLastError(int id) { storeWord(area_ + 8, static_cast<uint32_t>(id)); }

// Leaves the last error word alone, so clearing a record through here does not lose the thread's
// last error.
void CS_ThreadMonitor::setHeader(uint32_t module, int32_t situation) {
    storeWord(area_, module);
    storeWord(area_ + 4, static_cast<uint32_t>(situation));
}

bool CS_ThreadMonitor::isFree() const { return pthread_equal(getOwner(), freeOwner()) != 0; }

// Numbers each thread on its first call, starting at 1, which leaves 0 free to mean "no owner".
// The system may give an ended thread's pthread_t to a new thread; the token tells the two apart.
uint64_t CS_ThreadMonitor::callerToken() {
    static std::atomic<uint64_t> next{0};
    thread_local uint64_t token = ++next;
    return token;
}

bool CS_ThreadMonitor::isOwnedByCaller() const {
    // The id alone is not enough, because it can match that of an ended thread.
    return pthread_equal(getOwner(), pthread_self()) != 0 &&
           ownerToken_.load(std::memory_order_acquire) == callerToken();
}

bool CS_ThreadMonitor::wasLastOwnedByCaller() const { return isFree() && lastToken_ == callerToken(); }

bool CS_ThreadMonitor::isHeldByEndedThreadWithCallersId() const {
    // Same id but another token: the owner that set this token is not the calling thread, although
    // the system gave both the same id.
    return pthread_equal(getOwner(), pthread_self()) != 0 &&
           ownerToken_.load(std::memory_order_acquire) != callerToken();
}

void CS_ThreadMonitor::clearRecord() {
    // Takes the furthest byte that any writer has touched, so that only used bytes are zeroed.
    // With a dirty mark of 40, 24 raw bytes and an empty stream, 40 bytes are cleared. A writer
    // that does not raise one of the three would leave old bytes behind for the next record.
    int32_t used = std::max({dirty_, rawWrite_, outBytes_.size()});
    if (used > kDataSize) used = kDataSize;
    std::memset(area_ + kHeaderSize, 0, static_cast<size_t>(used));
    dirty_ = 0;
    setHeader(0, 0);
    outBytes_.reset();
    out_.setCount(0);
    inBytes_.reset();
    in_.setCount(0);
    rawWrite_ = 0;
    rawRead_ = 0;
    textInUse_ = 0;
    form_ = kEmpty;
}

void CS_ThreadMonitor::detachReset() {
    // The record goes while the thread still owns the monitor. The token is saved before it is
    // zeroed, for wasLastOwnedByCaller, and the owner is set free last, so nobody finds a free
    // monitor that is still being cleared.
    clearRecord();
    lastToken_ = ownerToken_.load(std::memory_order_acquire);
    ownerToken_.store(0, std::memory_order_release);
    owner_.store(freeOwner(), std::memory_order_release);
}

void CS_ThreadMonitor::attachReset(CS_ThreadMonitorPool* pool) {
    // Starts as if new: besides the record, the last error and the memory of the previous owner
    // are dropped. The owner is stored last, after the token that belongs to it.
    clearRecord();
    setLastError(0);
    pool_ = pool;
    lastToken_ = 0;
    ownerToken_.store(callerToken(), std::memory_order_release);
    owner_.store(pthread_self(), std::memory_order_release);
}

void CS_ThreadMonitor::reclaim() {
    // Only the ownership is taken back. The pool and the last error stay as they were, unlike in
    // attachReset.
    ownerToken_.store(callerToken(), std::memory_order_release);
    owner_.store(pthread_self(), std::memory_order_release);
}

bool CS_ThreadMonitor::hasPending() const {
    switch (form_) {
        case kRaw:
            // Bytes decide, not the form: a record stopped by the pool's filters has its form and
            // header set but nothing to send.
            return rawWrite_ > 0;
        case kStream:
            return outBytes_.size() > 0;
        default:
            return false;
    }
}

void CS_ThreadMonitor::reportDropped() {
    if (pool_ == nullptr) return;
    // Names the lost record from the header, so it has to run before clearRecord zeroes that.
    pool_->outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, CS_MON_DROPPED,
                              L" Situation %d in module 0x%x was not reported.", getSituationId(),
                              getModule());
}

// --- writing items ----------------------------------------------------------

int CS_ThreadMonitor::writeRawWords(const uint32_t* words, int32_t count, const wchar_t* text,
                                    int32_t textLength) {
    // The sum is made in 64 bits so that a large length cannot wrap before the room check. Two
    // words and the text "abc" need 8 + 4 * (3 + 1) = 24 bytes.
    int64_t textBytes = text != nullptr ? 4 * (static_cast<int64_t>(textLength) + 1) : 0;
    int64_t size = 4 * static_cast<int64_t>(count) + textBytes;
    // Room is left for the zero tag that ends the record.
    if (rawWrite_ + size + 16 > kRecordSize) return CS_MON_FULL;
    // Nothing has been stored up to here, so a refused item leaves the earlier items and the
    // position intact.
    uint8_t* p = area_ + kHeaderSize + rawWrite_;
    for (int32_t i = 0; i < count; ++i, p += 4) storeWord(p, words[i]);
    if (text != nullptr) {
        // Each character takes a whole word, and a zero word ends the text; readText insists on
        // that last word.
        for (int32_t i = 0; i < textLength; ++i, p += 4) storeWord(p, static_cast<uint32_t>(text[i]));
        storeWord(p, 0);
    }
    rawWrite_ += static_cast<int32_t>(size);
    // Kept apart from rawWrite_ because clearRecord needs the furthest byte ever used.
    dirty_ = std::max(dirty_, rawWrite_);
    return 0;
}

int CS_ThreadMonitor::writeSigned(int32_t value) {
    if (form_ == kRaw) {
        uint32_t words[] = {kTagSigned, static_cast<uint32_t>(value)};
        return writeRawWords(words, 2, nullptr, 0);
    }
    // With the empty form there is no record to add to; record has to come first.
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        out_.writeChar(static_cast<int32_t>(kTagSigned));
        out_.writeCompactInt(value);
        return 0;
    } catch (...) {
        // A stream exception becomes a result code here, so recording a failure does not throw
        // another one at the caller.
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::writeUnsigned(uint32_t value) {
    if (form_ == kRaw) {
        uint32_t words[] = {kTagUnsigned, value};
        return writeRawWords(words, 2, nullptr, 0);
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        out_.writeChar(static_cast<int32_t>(kTagUnsigned));
        out_.writeCompactUnsigned(value);
        return 0;
    } catch (...) {
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::writeText(const wchar_t* text, int32_t length) {
    if (text == nullptr) return CS_MON_BAD_ARGUMENT;
    if (form_ == kRaw) {
        // Bounds the length before the byte count below is computed in 32 bits.
        if (length > kDataSize) return CS_MON_FULL;
        // The second word counts bytes and includes the ending zero: "abc" gives 4 * (3 + 1) = 16.
        uint32_t words[] = {kTagText, 4u * (static_cast<uint32_t>(length) + 1u)};
        return writeRawWords(words, 2, text, length);
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        out_.writeChar(static_cast<int32_t>(kTagText));
        out_.writeUTF(text, length);
        return 0;
    } catch (...) {
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::writeNarrowText(const char* text) {
    if (text == nullptr) return CS_MON_BAD_ARGUMENT;
    // text_ also holds the text that readText hands out, so a stream text still marked as in use
    // is not overwritten.
    if (form_ == kStream && textInUse_ > 0) return CS_MON_WRONG_FORM;
    int n = WideFormat::convertNarrow(text, text_, kTextCapacity);
    if (n < 0) return CS_MON_CONVERSION_FAILED;
    // Marks the buffer as taken while writeText reads from it; the mark is dropped whatever the
    // result.
    textInUse_ = n;
    int rc = writeText(text_, n);
    textInUse_ = 0;
    return rc;
}

int CS_ThreadMonitor::record(int form, uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                             FormatArgs args) {
    // Another thread's call leaves the owner's record alone.
    if (!isOwnedByCaller()) return CS_MON_NOT_OWNER;
    if (form != kRaw && form != kStream) {
        clearRecord();
        return CS_MON_WRONG_FORM;
    }
    // One raw record is pending at a time unless the caller asks to continue it, and the two forms
    // cannot mix in the same bytes. A pending record that has to make way is reported first.
    // Stream items of the same form are appended whatever the flag says.
    if ((rawWrite_ > 0 && (flags & CS_FLAG_CONTINUE) == 0) || (form_ != kEmpty && form_ != form)) {
        reportDropped();
        clearRecord();
    }
    // Form, header and last error are set before the filters are asked, so a situation that is
    // filtered out can still be queried. The result is then 0, as for success.
    form_ = form;
    setHeader(module, situation);
    if (flags & CS_FLAG_ERROR) setLastError(situation);
    if (pool_ == nullptr || !pool_->severityTest(flags) || !pool_->categoryTest(module)) return 0;

    int rc;
    if (form_ == kRaw) {
        // Situation comes before module, the order in which formatToLog reads them back.
        uint32_t words[] = {kTagSituation, static_cast<uint32_t>(situation), module};
        rc = writeRawWords(words, 3, nullptr, 0);
    } else {
        try {
            out_.writeChar(static_cast<int32_t>(kTagSituation));
            out_.writeCompactInt(situation);
            // The stream form stores the module as a signed compact integer, so its reader has to
            // read it signed and cast it back.
            out_.writeCompactInt(static_cast<int32_t>(module));
            rc = 0;
        } catch (...) {
            rc = CS_MON_STREAM_ERROR;
        }
    }
    if (rc == 0 && format != nullptr) {
        size_t next = 0;
        // Only the arguments are stored; the words of the format are skipped. "Count %d in %s"
        // with 5 and "abc" keeps the items 5 and "abc", and the log later shows ", 5, abc" after
        // the situation and module.
        for (const wchar_t* p = format; rc == 0 && *p != 0;) {
            if (*p != L'%') {
                ++p;
                continue;
            }
            WideFormat::Directive directive;
            p = WideFormat::parseDirective(p, directive);
            // Only bare conversions travel as items: no flags, widths or "%%".
            wchar_t conversion = directive.plain() && directive.lengthLetters <= 1 ? directive.conversion : 0;
            // Turns false once the arguments run out, which makes a further conversion a bad
            // argument. Surplus arguments are ignored.
            const bool have = next < args.size();
            if (conversion == L'd' || conversion == L'u') {
                if (!have || !args[next].isInteger()) {
                    rc = CS_MON_BAD_ARGUMENT;
                } else if (conversion == L'd') {
                    rc = writeSigned(args[next++].asInt32());
                } else {
                    rc = writeUnsigned(args[next++].asUInt32());
                }
            } else if (conversion == L's') {
                if (!have || !args[next].isText()) {
                    rc = CS_MON_BAD_ARGUMENT;
                } else {
                    const veltrane::FormatArg& arg = args[next++];
                    // The kind of the argument decides between narrow and wide text, not a length
                    // letter in the format.
                    if (arg.kind() == veltrane::FormatArg::Kind::Narrow) {
                        rc = writeNarrowText(arg.narrow());
                    } else if (arg.wide() == nullptr) {
                        rc = CS_MON_BAD_ARGUMENT;
                    } else {
                        rc = writeText(arg.wide(), static_cast<int32_t>(std::wcslen(arg.wide())));
                    }
                }
            } else {
                rc = CS_MON_BAD_ARGUMENT;
            }
        }
    }
    // A record is kept whole or not at all: one bad item also drops what earlier continued calls
    // had stored. The last error survives.
    if (rc != 0) clearRecord();
    // Stream writes do not raise the mark themselves, so it is brought up to date here, after a
    // possible clear.
    dirty_ = std::max(dirty_, outBytes_.size());
    return rc;
}

int CS_ThreadMonitor::recordArgument(uint32_t flags, uint32_t module, int32_t value) {
    if (!isOwnedByCaller()) return CS_MON_NOT_OWNER;
    // The same filters as in record, so that the arguments of a situation that was filtered out
    // are skipped too, with 0 as the result.
    if (pool_ == nullptr || !pool_->severityTest(flags) || !pool_->categoryTest(module)) return 0;
    // Without a form set by record this fails, and the failure clears the monitor.
    int rc = writeSigned(value);
    if (rc != 0) clearRecord();
    dirty_ = std::max(dirty_, outBytes_.size());
    return rc;
}

int CS_ThreadMonitor::recordArgument(uint32_t flags, uint32_t module, uint32_t value) {
    if (!isOwnedByCaller()) return CS_MON_NOT_OWNER;
    if (pool_ == nullptr || !pool_->severityTest(flags) || !pool_->categoryTest(module)) return 0;
    // Differs from the signed overload in the tag, so that values above 2147483647 print as
    // positive numbers.
    int rc = writeUnsigned(value);
    if (rc != 0) clearRecord();
    dirty_ = std::max(dirty_, outBytes_.size());
    return rc;
}

int CS_ThreadMonitor::recordArgument(uint32_t, uint32_t, const wchar_t* text) {
    if (!isOwnedByCaller()) return CS_MON_NOT_OWNER;
    int rc = text == nullptr ? CS_MON_BAD_ARGUMENT : writeText(text, static_cast<int32_t>(std::wcslen(text)));
    if (rc != 0) clearRecord();
    dirty_ = std::max(dirty_, outBytes_.size());
    return rc;
}

// --- the wire form ----------------------------------------------------------

void CS_ThreadMonitor::write(DataOutputStream& out) {
    if (form_ == kRaw && rawWrite_ > 0) {
        // The raw form goes out as one block, header included, and the length in front counts both
        // parts.
        out.writeCompactInt(kHeaderSize + rawWrite_);
        out.write(area_, kHeaderSize + rawWrite_);
    } else if (form_ == kStream) {
        // The stream form sends the header fields one by one, in the order in which read takes
        // them: last error, module, situation, length.
        out.writeCompactInt(getLastError());
        out.writeCompactInt(static_cast<int32_t>(getModule()));
        out.writeCompactInt(getSituationId());
        out.writeCompactInt(kDataSize);
        // The whole data area goes out, not just the used part, so bytes left from an earlier
        // record would travel with it. That is why clearRecord has to zero them.
        out.write(area_ + kHeaderSize, kDataSize);
    } else {
        // A raw record without items ends here too, as does an empty monitor.
        throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());
    }
}

void CS_ThreadMonitor::read(DataInputStream& in, int form) {
    if (form_ != kEmpty) {
        reportDropped();
        clearRecord();  // the monitor stays with its thread while it is filled again
    }
    if (form == kStream) {
        int32_t lastError = in.readCompactInt();
        int32_t module = in.readCompactInt();
        int32_t situation = in.readCompactInt();
        int32_t length = in.readCompactInt();
        // The length is checked before the form is set, so a refused length leaves the monitor
        // empty.
        if (length < 0 || length > kDataSize)
            throw CS_Exception(CS_ERR_BAD_RECORD_LENGTH, CS_RCPtr<CS_ProgramMonitor>());
        form_ = kStream;
        setHeader(static_cast<uint32_t>(module), situation);
        setLastError(lastError);
        uint8_t chunk[256];
        // Going through out_ makes the byte count come out as if the items had been written here.
        // A length of 300 is read as 256 and then 44 bytes.
        for (int32_t left = length; left > 0;) {
            int32_t n = std::min<int32_t>(left, sizeof chunk);
            in.readFully(chunk, 0, n);
            out_.write(chunk, n);
            left -= n;
        }
        dirty_ = std::max(dirty_, outBytes_.size());
    } else if (form == kRaw) {
        int32_t length = in.readCompactInt();
        // The raw length includes the header, so a value smaller than the header cannot be a
        // record.
        if (length < kHeaderSize || length > kRecordSize) {
            throw CS_Exception(CS_ERR_BAD_RECORD_LENGTH, CS_RCPtr<CS_ProgramMonitor>());
        }
        form_ = kRaw;
        dirty_ = kDataSize;  // a failed read may leave bytes anywhere
        // The header arrives with the block and replaces the module, the situation and the last
        // error at once.
        in.readFully(area_, 0, length);
        rawWrite_ = length - kHeaderSize;
        // Zeroes everything behind the new record, which is what allows the dirty mark to shrink
        // to the record's own size.
        std::memset(area_ + length, 0, static_cast<size_t>(kRecordSize - length));
        dirty_ = rawWrite_;
    } else {
        throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());
    }
}

// --- reading items back -----------------------------------------------------

int CS_ThreadMonitor::readTag(wchar_t& tag) {
    if (form_ == kRaw) {
        // The end of the raw items is given back as tag 0, so the caller sees one end mark for
        // both forms.
        if (rawRead_ >= rawWrite_) {
            tag = 0;
            return 0;
        }
        if (rawRead_ + 4 > kDataSize) return CS_MON_FULL;
        tag = static_cast<wchar_t>(loadWord(area_ + kHeaderSize + rawRead_));
        rawRead_ += 4;
        return 0;
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        tag = static_cast<wchar_t>(in_.readChar());
        return 0;
    } catch (...) {
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::readSigned(int32_t& value) {
    if (form_ == kRaw) {
        // Compares with the bytes written, not with the size of the area, so a cut record cannot
        // yield a value from beyond its end.
        if (rawRead_ + 4 > rawWrite_) return CS_MON_FULL;
        value = static_cast<int32_t>(loadWord(area_ + kHeaderSize + rawRead_));
        rawRead_ += 4;
        return 0;
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        value = in_.readCompactInt();
        return 0;
    } catch (...) {
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::readUnsigned(uint32_t& value) {
    if (form_ == kRaw) {
        if (rawRead_ + 4 > rawWrite_) return CS_MON_FULL;
        value = loadWord(area_ + kHeaderSize + rawRead_);
        rawRead_ += 4;
        return 0;
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    // The two-bit length prefix of the unsigned compact integer.
    int32_t b0 = in_.read();
    if (b0 < 0) return CS_MON_STREAM_ERROR;
    // The top two bits of the first byte select 0, 1, 3 or 4 further bytes. The bytes 0x41 0x2C
    // have prefix 1 and low bits 1, which gives 1 * 256 + 44 = 300.
    static const int kMore[] = {0, 1, 3, 4};
    int more = kMore[b0 >> 6];
    // With four further bytes the low six bits of the first are not used; the value then has all
    // 32 bits to itself.
    uint32_t v = more == 4 ? 0u : static_cast<uint32_t>(b0 & 0x3F);
    for (int i = 0; i < more; ++i) {
        int32_t b = in_.read();
        if (b < 0) return CS_MON_STREAM_ERROR;
        v = (v << 8) | static_cast<uint32_t>(b);
    }
    value = v;
    return 0;
}

int CS_ThreadMonitor::readText(const wchar_t*& text) {
    if (form_ == kRaw) {
        if (rawRead_ + 4 > rawWrite_) return CS_MON_FULL;
        uint32_t bytes = loadWord(area_ + kHeaderSize + rawRead_);
        rawRead_ += 4;
        // A record read from the host is checked like any host data.
        if (bytes < 4 || bytes % 4 != 0 || bytes > static_cast<uint32_t>(rawWrite_ - rawRead_))
            return CS_MON_FULL;
        // The count includes the ending zero: 16 bytes are 4 characters, the last of them zero. It
        // is at least 1 here, so the index of the last one is valid.
        uint32_t chars = bytes / 4;
        if (chars > static_cast<uint32_t>(kTextCapacity)) return CS_MON_FULL;
        const uint8_t* p = area_ + kHeaderSize + rawRead_;
        for (uint32_t i = 0; i < chars; ++i) text_[i] = static_cast<wchar_t>(loadWord(p + 4 * i));
        // Callers treat the result as a terminated string, so a text without its zero is refused.
        if (text_[chars - 1] != 0) return CS_MON_BAD_ARGUMENT;
        rawRead_ += static_cast<int32_t>(bytes);
        // The caller gets the monitor's own buffer, which the next readText or writeNarrowText
        // overwrites.
        text = text_;
        return 0;
    }
    if (form_ != kStream) return CS_MON_WRONG_FORM;
    try {
        // The length marks the buffer as in use until formatToLog has copied the text into its
        // line.
        textInUse_ = in_.readUTF(text_, kTextCapacity);
        text = text_;
        return 0;
    } catch (...) {
        return CS_MON_STREAM_ERROR;
    }
}

int CS_ThreadMonitor::formatToLog(bool sendFailed) {
    if (form_ != kRaw && form_ != kStream) return CS_MON_WRONG_FORM;
    // Both read positions go back to the start, so a record can be printed again; printing does
    // not clear it.
    rawRead_ = 0;
    inBytes_.reset();
    in_.setCount(0);
    std::wstring line;
    bool open = false;
    // Only a record that failed to reach the host is labelled, and its last line
    // goes without the label.
    auto writeLine = [&](bool last) {
        // The line end is added here, which is why the length check in the loop counts one
        // character more than the line has.
        line += L"\n";
        if (sendFailed && !last) {
            veltrane::ClientLogSink::writeSendFailure(line.c_str());
        } else {
            veltrane::ClientLogSink::write(line.c_str());
        }
        line.clear();
        open = false;
    };
    int rc = 0;
    for (;;) {
        wchar_t tag = 0;
        if ((rc = readTag(tag)) != 0) break;
        if (tag == 0) {
            // The end mark closes the last line, the one that goes without the label.
            if (open) writeLine(true);
            break;
        }
        if (tag == static_cast<wchar_t>(kTagSituation)) {
            int32_t situation;
            uint32_t module;
            if ((rc = readSigned(situation)) != 0) break;
            // The raw form holds the module as an unsigned word and the stream form as a signed
            // compact integer; the cast gives the same 32 bits.
            if (form_ == kRaw) {
                rc = readUnsigned(module);
            } else {
                int32_t m;
                rc = readSigned(m);
                module = static_cast<uint32_t>(m);
            }
            if (rc != 0) break;
            // A further situation in a continued record starts a new line. The previous one is
            // written only after the new situation and module have been read.
            if (open) writeLine(false);
            WideFormat::append(line, L"Situation %d", veltrane::makeFormatArgs(situation));
            WideFormat::append(line, L" occurred in Module 0x%x", veltrane::makeFormatArgs(module));
        } else if (tag == static_cast<wchar_t>(kTagSigned)) {
            int32_t v;
            if ((rc = readSigned(v)) != 0) break;
            WideFormat::append(line, L", %d", veltrane::makeFormatArgs(v));
        } else if (tag == static_cast<wchar_t>(kTagUnsigned)) {
            uint32_t v;
            if ((rc = readUnsigned(v)) != 0) break;
            WideFormat::append(line, L", %u", veltrane::makeFormatArgs(v));
        } else if (tag == static_cast<wchar_t>(kTagText)) {
            const wchar_t* text = nullptr;
            if ((rc = readText(text)) != 0) break;
            WideFormat::append(line, L", %ls", veltrane::makeFormatArgs(text));
            // The text now lives in the line, so the buffer can be used again.
            textInUse_ = 0;
        } else {
            rc = CS_MON_BAD_ARGUMENT;
            break;
        }
        open = true;
        // The line and its line end must fit in 1023 characters.
        if (line.size() + 1 > static_cast<size_t>(kLineCapacity)) {
            rc = CS_MON_FULL;
            break;
        }
    }
    // An error also leads here: lines already written stay in the log, and the unfinished one is
    // not written.
    textInUse_ = 0;
    return rc;
}

// --- the ghost --------------------------------------------------------------

CS_GhostMonitor::CS_GhostMonitor() : CS_ThreadMonitor(nullptr) {}

// The ghost accepts the calls of a real monitor but stores nothing: recording answers that no
// monitor was made.
int CS_GhostMonitor::recordArgument(uint32_t, uint32_t, int32_t) { return CS_MON_NOT_MADE; }
int CS_GhostMonitor::recordArgument(uint32_t, uint32_t, uint32_t) { return CS_MON_NOT_MADE; }
int CS_GhostMonitor::recordArgument(uint32_t, uint32_t, const wchar_t*) { return CS_MON_NOT_MADE; }
// Both queries answer 0 without looking at the header, so the ghost shows no error.
int CS_GhostMonitor::getLastError() { return 0; }
int CS_GhostMonitor::getSituationId() { return 0; }
void CS_GhostMonitor::setLastError(int) {}
// Skips the ownership test of the base as well, so the answer is the same for every thread.
int CS_GhostMonitor::record(int, uint32_t, uint32_t, int, const wchar_t*, FormatArgs) {
    return CS_MON_NOT_MADE;
}

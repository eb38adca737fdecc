#pragma once

#include <atomic>
#include <cstdint>

#include "CS_RCPtr.h"
#include "CS_RequestId.h"
#include "RCObject.h"

class CS_ComponentNode;
class CS_InRequest;
class CS_OutRequest;
class CS_ProgramMonitor;
class InputStream;

// The byte pipe between the client halves and the host halves of the components
// of one connection. It buffers 4096 bytes each way, encodes and decodes every
// argument kind of a request, writes and reads the request header (the path from
// the channel's root component to the target, and the request id), keeps the
// marks that let a half-written request be taken back and estimates the input
// bit rate. Subclasses carry the bytes (a connection's streams, a bridge) and
// supply the sides, the sending and the reply waiting.
//
// The buffers are guarded only by the read and write sides, which the request
// objects hold for the length of one request: every operation here assumes that
// the caller holds the matching side.
class CS_Channel : public veltrane::RCObject {
public:
    static constexpr int32_t kBufferSize = 4096;
    // Levels of a component path below the root.
    static constexpr int32_t kMaxPathLength = 10;
    static constexpr int32_t kSlotCount = 32;
    // Bytes of a string with a compact count that a reader accepts.
    static constexpr int32_t kMaxCompactStringBytes = 1 << 24;
    // The marker that opens a full request header.
    static constexpr int32_t kFullHeaderMarker = -64;
    // Reads longer than this feed the input-rate estimate.
    static constexpr int32_t kRateReadBytes = 1024;

    // A component path: child ids from the root's child down to the target.
    struct Path {
        int32_t count = 0;
        int32_t ids[kMaxPathLength] = {};
    };

    // Called for every slot when a channel is destroyed, with its value.
    typedef void (*SlotCleanup)(uint32_t value);

    CS_Channel();
    ~CS_Channel() override;
    CS_Channel(const CS_Channel&) = delete;
    CS_Channel& operator=(const CS_Channel&) = delete;

    // Binds the channel to its root component and its input stream (not owned).
    virtual bool initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input);
    // Called at the end of every outgoing request.
    virtual void onRelease();
    // Forget the root and the last header.
    virtual bool release();
    virtual bool close();
    // Sends everything written so far and ends the message.
    virtual void flush() = 0;
    virtual void markOutput();
    // Back to the output mark, dropping what was written after it; 11031 without one.
    virtual void resetOutput();
    virtual void markInput();
    virtual void resetInput();
    // Unread bytes: the buffered ones and what the input stream has.
    virtual int32_t available();
    virtual bool startWriting(uint32_t timeoutMs) = 0;
    virtual bool endWriting() = 0;
    virtual bool startReading(uint32_t timeoutMs) = 0;
    virtual bool endReading() = 0;
    // Waits for the reply to what the caller has written for the component.
    virtual bool waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) = 0;
    // Sends the request and returns once the reply's header has been read; the
    // reply's body is next on the channel.
    virtual void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) = 0;
    // Reads a request header and answers its target; empty when the header names
    // no component (the failure is recorded). A failure to read the input is
    // thrown, keeping its situation id.
    virtual CS_RCPtr<CS_ComponentNode*> readComponent(CS_RequestId& requestId);
    // Writes the full request header addressing the target.
    virtual void writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId);
    virtual int32_t getId();
    // Hands an incoming reply to the caller waiting for it.
    virtual void postReply(CS_InRequest& reply) = 0;
    // Forget the last header; the root stays.
    virtual void resetTargets();
    // Sends the buffered bytes as a non-final piece and empties the buffer.
    virtual void flushOutputBuffer() = 0;
    // Reads straight from the input stream into the caller's buffer.
    virtual int32_t readLargeByteArray(uint8_t* buffer, int32_t offset, int32_t length);
    // Sends a block of 4096 bytes or more.
    virtual void writeLargeByteArray(const uint8_t* bytes, int32_t length) = 0;
    // Refills the input buffer from the input stream.
    virtual void fill(int32_t bytesRequested);

    // Writing. Before a byte goes into a full buffer, flushOutputBuffer empties it.
    void writeInt(int32_t value);
    void writeByte(int32_t value);
    void writeCompactUnsigned(uint32_t value);
    void writeShort(int32_t value);
    void write(const uint8_t* bytes, int32_t length);
    // 16-bit byte count, then modified UTF-8; 11225 beyond 65535 bytes. A
    // character above U+FFFF travels as its UTF-16 surrogate pair.
    void writeUTF(const wchar_t* text);
    // Compact byte count, then modified UTF-8.
    void writeCompactUTF(const wchar_t* text);
    // Compact count n, then the n child ids from the root's child down to the
    // target. A target more than 10 levels below the root fails with 11121.
    void writeComponentArgument(const CS_RCPtr<CS_ComponentNode*>& target);

    // Reading. An empty buffer is refilled; 11018 when no more data comes.
    uint8_t readByte();
    bool readBoolean();
    int32_t readInt();
    int16_t readShort();
    uint16_t readUnsignedShort();
    // (first compact integer << 32) | second compact integer taken unsigned.
    int64_t readLong();
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length);
    void readFully(uint8_t* buffer, int32_t offset, int32_t length);
    // A new zero-terminated text owned by the caller; give it back with freeString.
    // 11224 for bad modified UTF-8 (or, for the compact form, a negative or
    // oversized count). A surrogate pair is joined into one character.
    wchar_t* readUTF();
    wchar_t* readCompactUTF();
    // The same into room (roomSize characters) when the text surely fits: the
    // answer is then room itself, not to be freed; else a new text as above.
    wchar_t* readUTF(wchar_t* room, size_t roomSize);
    wchar_t* readCompactUTF(wchar_t* room, size_t roomSize);
    // True when a string was given.
    static bool freeString(wchar_t* text);
    // Reads a component reference into path and answers the component it names.
    CS_RCPtr<CS_ComponentNode*> readComponentArgument(Path& path);

    // Process-wide table of 32 slot cleanups, from startup to shutdown.
    static bool startup();
    static void shutdown();
    // Slot 0..31, or -1 before startup, for a null cleanup, or when all are taken.
    static int32_t allocateSlot(SlotCleanup cleanup);
    static void freeSlot(int32_t slot);
    void setSlotValue(int32_t slot, uint32_t value);
    uint32_t getSlotValue(int32_t slot) const;

    CS_RCPtr<CS_ComponentNode*> getRoot() const { return m_root; }
    // The root's program monitor, else the process-wide one.
    CS_RCPtr<CS_ProgramMonitor*> getProgramMonitor() const;
    uint32_t getWrittenByteCount() const { return m_written; }
    uint32_t getReadByteCount() const { return m_read; }
    // Bits per second; 0 until the first estimate.
    int64_t getInputBitRate() const { return m_bitRate; }

protected:
    // Resolves a path from the root; empty when it leads nowhere.
    CS_RCPtr<CS_ComponentNode*> resolvePath(const Path& path);
    // Adds a read of count bytes that took elapsedNanos to the input-rate estimate.
    void updateInputRate(int64_t elapsedNanos, int32_t count);
    static int64_t currentTimeNanos();

    // Before a refill: starts the buffer over, keeping the bytes from the mark on
    // (m_inputLimit is reset to 0).
    void makeRoomForInput();

    // The base forms of fill's and readLargeByteArray's stream reads.
    int32_t readInput(uint8_t* buffer, int32_t offset, int32_t length);

    // Each buffer starts a cache line, so that block copies in and out run on
    // aligned words.
    alignas(64) uint8_t m_output[kBufferSize];
    int32_t m_outputPosition = 0;
    int32_t m_outputMark = -1;
    alignas(64) uint8_t m_input[kBufferSize];
    int32_t m_inputLimit = 0;
    int32_t m_inputPosition = 0;
    int32_t m_inputMark = -1;
    int32_t m_channelId = 0;
    // Byte counters: only the holder of a side changes its counter, but other
    // threads (the pinger) read them, so they are relaxed atomics without a
    // locked read-modify-write on the per-byte path.
    class ByteCounter {
    public:
        operator uint32_t() const { return v_.load(std::memory_order_relaxed); }  // NOLINT
        ByteCounter& operator+=(uint32_t n) {
            v_.store(v_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
            return *this;
        }
        ByteCounter& operator++() { return *this += 1; }

    private:
        std::atomic<uint32_t> v_{0};
    };
    ByteCounter m_written;
    ByteCounter m_read;
    int64_t m_bytesAtLastEstimate = 0;
    int64_t m_elapsedNanos = 0;
    int64_t m_bitRate = 0;
    int64_t m_rateThreshold = 0x10000;
    int64_t m_totalRead = 0;
    InputStream* m_inputStream = nullptr;
    uint32_t m_slotValues[kSlotCount] = {};
    CS_RCPtr<CS_ComponentNode*> m_requestTarget;
    Path m_storedPath;
    CS_RCPtr<CS_ComponentNode*> m_root;

private:
    void ensureOutputRoom(int32_t bytes);
    void putByte(uint8_t b);
    // A compact form goes straight into the buffer when the longest one fits.
    template <class T>
    void putCompact(T value, int32_t (*encode)(T, uint8_t*));
    template <class T>
    __attribute__((noinline)) void putBytesAtTheEdge(T value, int32_t (*encode)(T, uint8_t*));
    __attribute__((noinline)) int32_t readIntByBytes();
    // Byte count of the modified UTF-8 form of the count characters of text.
    static int64_t utfLength(const wchar_t* text, size_t count);
    // count: the text's characters up to its first zero; byteCount: their
    // modified UTF-8 length (utfLength).
    void writeUTFBody(const wchar_t* text, size_t count, int64_t byteCount);
    wchar_t* readUTFBody(int64_t byteCount, wchar_t* room, size_t roomSize);
    void readPath(Path& path);
    // The rest of a full request header (after its marker) and the component it
    // names, which becomes the target of the short headers that follow.
    // reading turns false once the whole header is read.
    CS_RCPtr<CS_ComponentNode*> readFullHeader(CS_RequestId& requestId, bool& reading);
};

#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "WideFormat.h"

class CS_ThreadMonitorPool;

// One thread's record of pending situations and their typed arguments (at most
// 4 KB), plus the thread's last error. The raw form keeps 32-bit words in host
// order, the stream form tags and compact integers (for newer hosts). Only the
// owner thread records into it; recording allocates nothing.
class CS_ThreadMonitor {
public:
    enum Form : int { kEmpty = 0, kRaw = 1, kStream = 2 };
    static constexpr int32_t kHeaderSize = 12;
    static constexpr int32_t kDataSize = 4084;
    static constexpr int32_t kRecordSize = kHeaderSize + kDataSize;
    static constexpr int32_t kTextCapacity = 1021;
    static constexpr int32_t kLineCapacity = 1023;

    explicit CS_ThreadMonitor(CS_ThreadMonitorPool* pool);
    virtual ~CS_ThreadMonitor();
    CS_ThreadMonitor(const CS_ThreadMonitor&) = delete;
    CS_ThreadMonitor& operator=(const CS_ThreadMonitor&) = delete;

    virtual int recordArgument(uint32_t flags, uint32_t module, int32_t value);
    virtual int recordArgument(uint32_t flags, uint32_t module, uint32_t value);
    virtual int recordArgument(uint32_t flags, uint32_t module, const wchar_t* text);
    virtual int getLastError();
    virtual int getSituationId();
    virtual void setLastError(int id);

    // Records a situation and the arguments its format names ("%d", "%u", "%s",
    // "%ls", "%hs" only). 0 when recorded or filtered out, else a result code.
    virtual int record(int form, uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                       veltrane::FormatArgs args);
    bool hasPending() const;
    // The record as request 200 carries it. Throws CS_Exception 3014 for a raw
    // record without items or a record of neither form.
    void write(DataOutputStream& out);
    // The record from request 200; throws CS_Exception 3011 for a length beyond
    // the record (or below the header) and 3014 for an unknown form.
    void read(DataInputStream& in, int form);
    // Writes the record as text lines to the client log; sendFailed labels every
    // line but the last as not delivered to the host. 0, or a result code.
    int formatToLog(bool sendFailed);

    int getForm() const { return form_; }
    uint32_t getModule() const;
    pthread_t getOwner() const { return owner_.load(std::memory_order_acquire); }
    bool isFree() const;

    // Clears the record but keeps the last error, and frees the monitor.
    void detachReset();
    // Clears everything, the last error too, and gives the monitor to the caller.
    void attachReset(CS_ThreadMonitorPool* pool);
    // Gives a free monitor back to the thread that last detached it, last error kept.
    void reclaim();

    // Whether the calling thread owns the monitor, owned it last, or has the thread
    // id of an owner that has ended (thread ids are reused, threads are not).
    bool isOwnedByCaller() const;
    bool wasLastOwnedByCaller() const;
    bool isHeldByEndedThreadWithCallersId() const;

    static pthread_t freeOwner();
    // A number that tells the calling thread from every other thread of the process.
    static uint64_t callerToken();

private:
    // Clears header (module, situation), items, streams and form; keeps the last error.
    void clearRecord();
    void setHeader(uint32_t module, int32_t situation);
    void reportDropped();

    int writeTag(wchar_t tag);
    int writeSigned(int32_t value);
    int writeUnsigned(uint32_t value);
    int writeText(const wchar_t* text, int32_t length);
    int writeNarrowText(const char* text);
    int writeRawWords(const uint32_t* words, int32_t count, const wchar_t* text, int32_t textLength);

    int readTag(wchar_t& tag);
    int readSigned(int32_t& value);
    int readUnsigned(uint32_t& value);
    int readText(const wchar_t*& text);

    alignas(4) uint8_t area_[kRecordSize];  // header words, then the data area
    ByteArrayInputStream inBytes_;
    ByteArrayOutputStream outBytes_;
    DataInputStream in_;
    DataOutputStream out_;
    int form_ = kEmpty;
    wchar_t text_[kTextCapacity];
    int32_t textInUse_ = 0;
    int32_t rawWrite_ = 0;
    int32_t rawRead_ = 0;
    int32_t dirty_ = 0;  // data bytes that may be non-zero
    CS_ThreadMonitorPool* pool_;
    std::atomic<pthread_t> owner_;
    std::atomic<uint64_t> ownerToken_{0};
    uint64_t lastToken_ = 0;  // changed under the pool's lock
};

// Stands in when a thread's monitor cannot be had: refuses every record.
class CS_GhostMonitor : public CS_ThreadMonitor {
public:
    CS_GhostMonitor();

    int recordArgument(uint32_t flags, uint32_t module, int32_t value) override;
    int recordArgument(uint32_t flags, uint32_t module, uint32_t value) override;
    int recordArgument(uint32_t flags, uint32_t module, const wchar_t* text) override;
    int getLastError() override;
    int getSituationId() override;
    void setLastError(int id) override;
    int record(int form, uint32_t flags, uint32_t module, int situation, const wchar_t* format,
               veltrane::FormatArgs args) override;
};

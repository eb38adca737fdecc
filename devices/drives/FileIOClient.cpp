/*
 * Answers file requests that arrive on a component channel with the results of a file back end.
 * processRequest() filters the request number, clears errno and calls handle(), where a case reads
 * its arguments in wire order, calls the back end, saves the error, begins the reply and writes
 * the result. Drive information has its own route in handleDriveInformation(), which replies even
 * if the back end throws. Signals travel the other way, as requests opened by signal(). The
 * functions at the end register the class that makes these components and pair the component
 * server's startup with its shutdown.
 */
#include "drives/FileIOClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "CS_Channel.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "drives/FindFileData.h"
#include "drives/LinuxFileIOClient.h"

namespace {

constexpr uint32_t kMessageFlags = 0x40000008u;
constexpr uint32_t kErrorFlags = 0x40000002u;
constexpr int kSituationUnknown = 3012;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kInvalidParameter = 87;
// Bounds the memory used to drop a refused payload, whose announced length can come close to 2 GB.
constexpr int32_t kDiscardBlock = 64 * 1024;

// A string read from the channel, freed when the handler is done with it.
class WideArg {
public:
    // Reading happens at construction, so the order in which a handler declares its WideArgs is
    // the order of the strings on the wire.
    explicit WideArg(CS_Channel& channel) : m_text(channel.readUTF()) {}
    ~WideArg() { CS_Channel::freeString(m_text); }
    // A copy would free the same string twice.
    WideArg(const WideArg&) = delete;
    WideArg& operator=(const WideArg&) = delete;
    const wchar_t* get() const { return m_text; }

private:
    wchar_t* m_text;
};

// The high half goes first: 0x0000000100000002 is sent as 1, then 2. The shift works on the
// unsigned value, so a negative number keeps its bit pattern; -1 goes out as two ints of -1.
void writeLong(CS_Channel& c, int64_t value) {
    const uint64_t u = static_cast<uint64_t>(value);
    c.writeInt(static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
    c.writeInt(static_cast<int32_t>(static_cast<uint32_t>(u)));
}

void writeStatus(CS_Channel& c, bool ok) { c.writeByte(ok ? 1 : 0); }

// S, then E when S is 0.
void writeResult(CS_Channel& c, bool ok, uint32_t error) {
    writeStatus(c, ok);
    if (!ok) c.writeInt(static_cast<int32_t>(error));
}

// Must match the cases of handle(): a new case there also needs its number let through here. A
// number turned away is dropped by processRequest() before anything is read and gets no reply.
bool hasHandler(CS_RequestId id) {
    switch (id) {
        case 10:
        case 12:
        case 18:
        case 25:
        case 26:
        case 36:
        case 37:
        case 40:
        case 41:
        case 42:
        case 46:
        case 47:
        case 48:
        case 49:
            return false;
        default:
            return id >= 1 && id <= 53;
    }
}

CS_RCPtr<CS_ProgramMonitor> processMonitor() { return CS_ProgramMonitor::getProcessMonitor(); }

// Without a process monitor the message is dropped, so callers need not check for one.
void note(uint32_t flags, const wchar_t* text) {
    CS_RCPtr<CS_ProgramMonitor> monitor = processMonitor();
    if (!monitor) return;
    monitor->message(flags, FileIOClient::kModule, text);
    monitor->flush();
}

// Reads and drops count bytes of a request that is refused, so the next
// request starts where it should.
void discard(CS_Channel& c, int32_t count) {
    // count must be positive, as a negative one would turn into an enormous size here. A count of
    // 150000 is read as 65536, 65536 and 18928 bytes.
    std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kDiscardBlock)));
    while (count > 0) {
        const int32_t n = std::min(count, kDiscardBlock);
        c.readFully(block.data(), 0, n);
        count -= n;
    }
}

// Zero is valid, so an empty transfer still reaches the back end and gets its verdict on the
// handle.
bool validCount(int32_t count) { return count >= 0 && count <= FileIOClient::kMaxTransfer; }

}  // namespace

FileIOClient::FileIOClient() : m_pGenericFileIOInterface(createLinuxFileIOClient(this)) {}

// Takes ownership of a ready back end. It must not be null, because handle() dereferences it
// unchecked.
FileIOClient::FileIOClient(std::unique_ptr<GenericFileIOInterface> backEnd)
    : m_pGenericFileIOInterface(std::move(backEnd)) {}

FileIOClient::~FileIOClient() = default;

void FileIOClient::initialize() { CS_Component::initialize(); }

// Tells whether request 1 carries an attributes field, which takes a host class of revision 1 or
// higher. If the version is unavailable or the query throws, the field is assumed present. A wrong
// answer would shift all later reads: the field would stay unread, or bytes of the next request
// would be taken for it.
bool FileIOClient::hostSendsAttributes() {
    try {
        CS_Version version;
        if (getClassVersion(kServerClassName, version)) return version.getRevision() >= 1;
    } catch (...) {
    }
    return true;
}

void FileIOClient::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    if (!hasHandler(requestId) || !channel) return;
    // The error a reply carries is the request's own.
    errno = 0;
    // No exception from a handler passes this point. A thrown int is reported as a situation
    // number, a CS_Exception records itself, and anything else becomes the unknown situation.
    try {
        handle(requestId, channel);
    } catch (int situation) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = processMonitor()) {
            monitor->respondToSituation(kErrorFlags, kModule, situation);
            monitor->flush();
        }
    } catch (const CS_Exception& e) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = e.record(kErrorFlags, kModule)) monitor->flush();
    } catch (...) {
        if (CS_RCPtr<CS_ProgramMonitor> monitor = processMonitor()) {
            monitor->respondToSituation(kErrorFlags, kModule, kSituationUnknown);
            monitor->flush();
        }
    }
}

// Returns false only for a number without a case. When beginReply() declines, the handler stops
// without writing or flushing, and the answer is still true.
bool FileIOClient::handle(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    CS_Channel& c = *channel.get();
    GenericFileIOInterface& b = *m_pGenericFileIOInterface;
    // Call this straight after the back end and before beginReply(), so that the channel's own
    // work cannot change the error that is reported. Success gives 0.
    auto errorOf = [&b](bool ok) { return ok ? 0u : b.GetLastError(); };

    switch (requestId) {
        case 1:
        case 50: {
            WideArg path(c);
            const int access = c.readByte();
            const int share = c.readByte();
            const int disposition = c.readByte();
            // Request 50 has the field in every case, so the version query is made for request 1
            // alone.
            const int32_t attributes = (requestId == 50 || hostSendsAttributes()) ? c.readInt() : 0;
            FileAttribData record;
            std::memset(&record, 0, sizeof record);
            int64_t handle = 0;
            // The null record tells the back end that request 1 wants no attribute data.
            const bool ok = b.CreateFile(path.get(), access, share, disposition, attributes,
                                         requestId == 50 ? &record : nullptr, handle);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            // Success sends the status, for request 50 the attribute record, then the handle.
            // Failure sends the status and the error.
            if (ok) {
                if (requestId == 50) writeFileAttribData(&c, record);
                writeLong(c, handle);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 2:
        case 6:
        case 33:
        case 34:
        case 35: {
            // These five requests share one shape, a handle in and a plain result out, so exactly
            // one of the tests below applies.
            const int64_t handle = c.readLong();
            bool ok = false;
            if (requestId == 2) ok = b.CloseHandle(handle);
            if (requestId == 6) ok = b.SetEndOfFile(handle);
            if (requestId == 33) ok = b.FindNextChangeNotification(handle);
            if (requestId == 34) ok = b.FindCloseChangeNotification(handle);
            if (requestId == 35) ok = b.ChangeNotificationQuery(handle);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 3:
        case 51: {
            const int64_t handle = c.readLong();
            // Request 3 carries no offset; -1 stands in for it.
            const int64_t offset = requestId == 51 ? c.readLong() : -1;
            const int32_t count = c.readInt();
            bool ok = false;
            // Stays in place when the count is refused, because the back end is then not asked.
            uint32_t error = kOutOfMemory;
            int32_t done = 0;
            SYSTEMTIME time;
            std::memset(&time, 0, sizeof time);
            std::vector<uint8_t> buffer;
            // The count comes from the host, so it is checked before it sizes the buffer.
            if (validCount(count)) {
                if (count > 0) buffer.resize(static_cast<size_t>(count));
                ok = requestId == 51 ? b.ReadFileAt(handle, buffer.data(), count, done, offset, time)
                                     : b.ReadFileAt(handle, buffer.data(), count, done, -1, time);
                error = errorOf(ok);
            }
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                // Only request 51 has the time in its reply, ahead of the byte count.
                if (requestId == 51) writeSystemTime(&c, time);
                c.writeInt(done);
                // Sends the number of bytes actually read, which may be less than the host asked
                // for, then just those bytes.
                c.write(buffer.data(), done);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 4:
        case 52: {
            const int64_t handle = c.readLong();
            const int64_t offset = requestId == 52 ? c.readLong() : -1;
            const int32_t count = c.readInt();
            bool ok = false;
            uint32_t error = kOutOfMemory;
            int32_t done = 0;
            SYSTEMTIME time;
            std::memset(&time, 0, sizeof time);
            // The payload follows the count on the wire and has to be consumed either way. An
            // accepted one is read whole before the back end sees any of it; a refused one is
            // dropped by discard(), or its bytes would be taken for the next request. A negative
            // count has no payload.
            if (validCount(count)) {
                std::vector<uint8_t> data(static_cast<size_t>(count));
                if (count > 0) c.readFully(data.data(), 0, count);
                ok = b.WriteFileAt(handle, data.data(), count, done, offset, time);
                error = errorOf(ok);
            } else if (count > 0) {
                discard(c, count);
            }
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                if (requestId == 52) writeSystemTime(&c, time);
                c.writeInt(done);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 5: {
            const int64_t handle = c.readLong();
            FileAttribData record;
            std::memset(&record, 0, sizeof record);
            uint32_t serial = 0, links = 0;
            uint64_t index = 0;
            const bool ok = b.GetFileInformationByHandle(handle, record, serial, links, index);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                // The order is fixed by the wire: record, serial number, link count, then the
                // 64-bit index with its high half first.
                writeFileAttribData(&c, record);
                c.writeInt(static_cast<int32_t>(serial));
                c.writeInt(static_cast<int32_t>(links));
                writeLong(c, static_cast<int64_t>(index));
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 7:
        case 24:
        case 27: {
            WideArg path(c);
            bool ok = false;
            if (requestId == 7) ok = b.CreateDirectory(path.get());
            if (requestId == 24) ok = b.RemoveDirectory(path.get());
            if (requestId == 27) ok = b.DeleteFile(path.get());
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 8: {
            WideArg source(c);
            WideArg target(c);
            // The flag comes after both strings, so it must be read after both WideArgs are made.
            const bool failIfExists = c.readBoolean();
            const bool ok = b.CopyFile(source.get(), target.get(), failIfExists);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 9: {
            // The value is not needed, but it is part of the request and must be taken off the
            // channel.
            c.readLong();
            const uint32_t error = b.GetLastError();
            if (!beginReply(channel)) return true;
            // Passing false makes writeResult() send the error after the status; with true the
            // error would be left out.
            writeResult(c, false, error);
            break;
        }
        case 11: {
            WideArg path(c);
            uint32_t first = 0, second = 0;
            const bool ok = b.GetFileSizeByPath(path.get(), first, second);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            // Here the values precede the status and are sent on failure too, so the host reads
            // both ints before it knows the outcome. Requests 13, 14, 16, 19 and 23 also put their
            // data first.
            c.writeInt(static_cast<int32_t>(first));
            c.writeInt(static_cast<int32_t>(second));
            writeResult(c, ok, error);
            break;
        }
        case 13: {
            WideArg path(c);
            uint32_t v[4] = {0, 0, 0, 0};
            const bool ok = b.GetDiskFreeSpace(path.get(), v[0], v[1], v[2], v[3]);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            for (uint32_t value : v) c.writeInt(static_cast<int32_t>(value));
            writeResult(c, ok, error);
            break;
        }
        case 14: {
            WideArg path(c);
            uint64_t v[3] = {0, 0, 0};
            const bool ok = b.GetDiskFreeSpaceEx(path.get(), v[0], v[1], v[2]);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            for (uint64_t value : v) writeLong(c, static_cast<int64_t>(value));
            writeResult(c, ok, error);
            break;
        }
        case 15: {
            WideArg path(c);
            // There is no status in this reply; a back end that leaves the type alone makes it -1.
            int32_t type = -1;
            b.GetDriveType(path.get(), type);
            if (!beginReply(channel)) return true;
            c.writeInt(type);
            break;
        }
        case 16: {
            WideArg path(c);
            FileAttribData record;
            std::memset(&record, 0, sizeof record);
            const bool ok = b.GetFileAttributesEx(path.get(), record);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeFileAttribData(&c, record);
            writeResult(c, ok, error);
            break;
        }
        case 17: {
            uint32_t mask = 0;
            b.GetLogicalDrives(mask);
            if (!beginReply(channel)) return true;
            c.writeInt(static_cast<int32_t>(mask));
            // The back end's verdict is not used: the status is 1 in any case, and a mask it did
            // not set goes out as 0.
            writeStatus(c, true);
            break;
        }
        case 19:
        case 23: {
            WideArg path(c);
            int32_t size = c.readInt();
            bool ok = false;
            uint32_t error = kInvalidParameter;
            // A single zero is an empty string, so writeUTF() has terminated text even when the
            // size is refused and the back end is not called.
            std::vector<wchar_t> buffer(1, 0);
            if (size >= 1) {
                // Caps the allocation whatever size the host names. The size counts characters,
                // not bytes.
                if (size > kMaxNameBuffer) size = kMaxNameBuffer;
                buffer.assign(static_cast<size_t>(size), 0);
                const uint32_t chars = static_cast<uint32_t>(size);
                ok = requestId == 19 ? b.GetVolumeLabel(path.get(), buffer.data(), chars)
                                     : b.GetFileSystemName(path.get(), buffer.data(), chars);
                error = errorOf(ok);
                // A failed call may have left partial text; the host gets an empty string instead.
                if (!ok) buffer.assign(1, 0);
            }
            if (!beginReply(channel)) return true;
            c.writeUTF(buffer.data());
            writeResult(c, ok, error);
            break;
        }
        case 20:
        case 21:
        case 22: {
            WideArg path(c);
            // Like the drive mask, these three report status 1 in any case, with 0 for a value the
            // back end did not set.
            uint32_t value = 0;
            if (requestId == 20) b.GetVolumeSerialNumber(path.get(), value);
            if (requestId == 21) b.GetMaximumComponentLength(path.get(), value);
            if (requestId == 22) b.GetFileSystemFlags(path.get(), value);
            if (!beginReply(channel)) return true;
            c.writeInt(static_cast<int32_t>(value));
            writeStatus(c, true);
            break;
        }
        case 28: {
            WideArg path(c);
            const int32_t attributes = c.readInt();
            const bool ok = b.SetFileAttributes(path.get(), static_cast<uint32_t>(attributes));
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 29: {
            const int64_t handle = c.readLong();
            int64_t size = 0;
            const bool ok = b.GetFileSize(handle, size);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                writeLong(c, size);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 30: {
            WideArg source(c);
            WideArg target(c);
            const int32_t flags = c.readInt();
            const bool ok = b.MoveFileEx(source.get(), target.get(), flags);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 31: {
            const int64_t handle = c.readLong();
            const int64_t distance = c.readLong();
            const int32_t method = c.readInt();
            int64_t position = 0;
            const bool ok = b.SetFilePointer(handle, distance, method, position);
            // The error is saved even though success sends the new position instead; writeLong()
            // or the error int follows the status, never both.
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                writeLong(c, position);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 32: {
            WideArg path(c);
            // The flag and the filter follow the path on the wire, in this order.
            const bool subtree = c.readBoolean();
            const int32_t filter = c.readInt();
            int64_t handle = 0;
            const bool ok = b.FindFirstChangeNotification(path.get(), subtree, filter, handle);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                writeLong(c, handle);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 38:
        case 39: {
            const int64_t handle = c.readLong();
            const int64_t offset = c.readLong();
            const int64_t length = c.readLong();
            const bool ok =
                requestId == 38 ? b.LockFile(handle, offset, length) : b.UnlockFile(handle, offset, length);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        case 43:
        case 53: {
            WideArg path(c);
            // Request 53 has no such flag on the wire, so reading one would eat into the next
            // request.
            const bool flag = requestId == 43 ? c.readBoolean() : false;
            std::vector<FindFileData> list;
            int64_t findHandle = 0;
            const bool ok = requestId == 43 ? b.FindFirstFile(path.get(), flag, findHandle, list)
                                            : b.ListDirectory(path.get(), list);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeStatus(c, ok);
            if (ok) {
                // The count goes first so that the host knows how many entries to read. Request 43
                // adds its find handle after the last entry.
                c.writeInt(static_cast<int32_t>(list.size()));
                for (const FindFileData& entry : list) entry.Write(&c);
                if (requestId == 43) writeLong(c, findHandle);
            } else {
                c.writeInt(static_cast<int32_t>(error));
            }
            break;
        }
        case 44:
            // Returns directly, because that method begins and flushes its own reply.
            return handleDriveInformation(channel);
        case 45: {
            WideArg path(c);
            const int64_t reserved = c.readLong();
            SYSTEMTIME times[3];
            bool given[3];
            // Each of the three times is preceded by a flag and is on the wire only when the flag
            // is set. Flags 1, 0, 1 mean flag, time, flag, flag, time.
            for (int i = 0; i < 3; ++i) {
                std::memset(&times[i], 0, sizeof times[i]);
                given[i] = c.readBoolean();
                if (given[i]) readSystemTime(&c, times[i]);
            }
            // A null pointer marks a time the host did not give, as opposed to one that is all
            // zeros.
            const bool ok = b.SetFileTime(path.get(), reserved, given[0] ? &times[0] : nullptr,
                                          given[1] ? &times[1] : nullptr, given[2] ? &times[2] : nullptr);
            const uint32_t error = errorOf(ok);
            if (!beginReply(channel)) return true;
            writeResult(c, ok, error);
            break;
        }
        default:
            return false;
    }
    // Cases that end in break have written a whole reply and share this flush.
    c.flush();
    return true;
}

// Differs from the other requests in two ways: an exception from the back end still leads to a
// reply, with status 0, and no error code follows that status.
bool FileIOClient::handleDriveInformation(const CS_RCPtr<CS_Channel*>& channel) {
    CS_Channel& c = *channel.get();
    note(kMessageFlags, L"Processing request for client drive information.");
    uint32_t mask = 0;
    std::vector<ClientDriveRecord> records;
    bool ok = false;
    try {
        ok = m_pGenericFileIOInterface->GetClientDriveInformation(mask, records);
    } catch (...) {
        note(kErrorFlags, L"Caugt an exception while obtaining client drive information.");
        ok = false;
    }
    if (beginReply(channel)) {
        writeStatus(c, ok);
        if (ok) {
            c.writeInt(static_cast<int32_t>(mask));
            // Takes the smaller of the two numbers, so surplus records are not sent and a short
            // list is not read past its end. With three records and countDrives() giving 2, two go
            // out.
            const size_t count = std::min(records.size(), static_cast<size_t>(countDrives(mask)));
            for (size_t i = 0; i < count; ++i) {
                const ClientDriveRecord& r = records[i];
                c.writeInt(r.driveType);
                c.writeUTF(r.volumeLabel);
                c.writeInt(static_cast<int32_t>(r.volumeSerialNumber));
                c.writeInt(static_cast<int32_t>(r.maximumComponentLength));
                c.writeInt(static_cast<int32_t>(r.fileSystemFlags));
                c.writeUTF(r.fileSystemName);
            }
        }
        c.flush();
    }
    // Logged even when beginReply() declined, so the opening message has its counterpart.
    note(kMessageFlags, L"Finished processing request for client drive information.");
    return true;
}

// Sends one int to the host as a new request, not as a reply. Without a channel the signal is
// dropped silently. The value is flushed before the request is ended.
void FileIOClient::signal(CS_RequestId requestId, int32_t value) {
    CS_RCPtr<CS_Channel*> channel = getChannel(false);
    if (!channel) return;
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    request.getChannel()->writeInt(value);
    request.flush();
    request.end();
}

// Number 36 is used outward only; hasHandler() turns it away when it comes in. The same holds for
// 54 below, which lies outside its range.
void FileIOClient::signalChangeNotification(int32_t value) { signal(36, value); }

void FileIOClient::signalDeviceNotification(int32_t value) { signal(54, value); }

// --- the class ---------------------------------------------------------------------

FileIOClientInstantiator::FileIOClientInstantiator() : CS_Class(CS_Version(4, 0, 4, 0)) {}

FileIOClientInstantiator::~FileIOClientInstantiator() = default;

// Turns any exception, such as a failed allocation or back end creation, into null, so the caller
// must check the result.
CS_ComponentNode* FileIOClientInstantiator::newInstance() {
    try {
        return new FileIOClient();
    } catch (...) {
        return nullptr;
    }
}

// Pass only what newInstance() returned, and do not use it afterwards, since it is deleted here.
bool FileIOClientInstantiator::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

namespace {

// Set only while the class is registered, so it serves as the flag for that as well as the pointer
// to free.
FileIOClientInstantiator* g_classObject = nullptr;

}  // namespace

// A repeated call answers true without a second startup, so a single unregisterFileIOClientClass()
// undoes any number of calls.
bool registerFileIOClientClass() {
    if (g_classObject != nullptr) return true;
    if (!CS_ComponentServer::startup(0, 0)) return false;
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    auto* made = new (std::nothrow) FileIOClientInstantiator();
    // Any of the three failures takes the same way out: made is deleted, which does nothing for
    // null, and the startup above is matched by a shutdown.
    if (server == nullptr || made == nullptr || !server->registerClass(FileIOClient::kClassName, made)) {
        delete made;
        CS_ComponentServer::shutdown();
        return false;
    }
    g_classObject = made;
    return true;
}

// Answers false, and leaves the server alone, when the class is not registered. The class is
// withdrawn before its object is deleted, and the shutdown that matches the startup comes last
// because the server is still needed until then.
bool unregisterFileIOClientClass() {
    if (g_classObject == nullptr) return false;
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    CS_Class* removed = nullptr;
    if (server != nullptr) server->unregisterClass(FileIOClient::kClassName, removed);
    delete g_classObject;
    g_classObject = nullptr;
    CS_ComponentServer::shutdown();
    return true;
}

/*
 * Starts the client's side of a connection in three steps that initialize runs in order: stack the
 * streams and make the channel, send the first half of the exchange, read the second. m_startState
 * gets a step's bit only after the step succeeded, so a later initialize takes up at the first
 * unfinished one. m_cookie links the halves: it is read in the first and compared in the second.
 * Failures leave as a CS_Exception that carries a program monitor, except a quiet termination,
 * which passes through unchanged.
 */
#include "TQPClient.h"

#include <cstring>
#include <new>
#include <vector>

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"
#include "TQPOptions.h"
#include "TQPStreamStack.h"
#include "Throwable.h"

namespace veltrane {

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;

void setLastConnectionError(int code) {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->setLastError(code);
}

}  // namespace

TQPClient::TQPClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version)
    : TQPHandler(connection, input, output, options, version) {}

TQPClient::~TQPClient() = default;

CS_RCPtr<CS_Connection*> TQPClient::connection() const {
    // Empty when the node is not a CS_Connection; initialize then fails with CS_ERR_INVALID_STATE.
    return CS_RCPtr<CS_Connection*>(dynamic_cast<CS_Connection*>(getConnection()));
}

// Each layer wraps the stream that m_output or m_input points to and then takes its place, so the
// order here is the order of the stack. With both options, output runs from the channel through
// the 4096-byte buffer and the deflater to the transport, and input comes back through the
// inflater and the input buffer.
void TQPClient::makeStreams() {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    // Left over from a call that failed after compression was stacked. Going on would compress
    // twice, so the start cannot be resumed from there.
    if (m_deflater || m_inflater) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    if ((m_options & TQPOptions::kCompression) != 0) {
        try {
            m_deflater = std::make_unique<DeflaterOutputStream>(m_output, kCompressionBufferSize);
        } catch (...) {
            throw CS_Exception(kNoDeflater, monitor);
        }
        m_output = m_deflater.get();
        try {
            m_inflater = std::make_unique<InflaterInputStream>(m_input, kCompressionBufferSize);
        } catch (...) {
            throw CS_Exception(kNoInflater, monitor);
        }
        m_input = m_inflater.get();
    }
    if ((m_options & TQPOptions::kPacketMode) != 0) {
        try {
            m_bufferedOutput = std::make_unique<BufferedOutputStream>(m_output, kPacketBufferSize);
        } catch (...) {
            throw CS_Exception(kNoOutputBuffer, monitor);
        }
        m_output = m_bufferedOutput.get();
        try {
            m_bufferedInput = std::make_unique<BufferedInputStream>(m_input, kPacketBufferSize);
        } catch (...) {
            throw CS_Exception(kNoInputBuffer, monitor);
        }
        m_input = m_bufferedInput.get();
    }
    createChannel();
    m_startState |= kStreamsMade;
}

void TQPClient::sendFirstHalf(CS_Connection& conn, CS_ConnectionChannel& channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = conn.getProgramMonitor();
    channel.readFully(m_cookie, 0, kCookieSize);
    // Above version 3 the host's map arrives before the client's verdict; up to version 3 it comes
    // in the second half, after the cookie and the acceptance.
    if (m_version > 3) {
        CS_ClassVersionMap hostVersions;
        hostVersions.read(&channel);
        conn.setClassVersions(hostVersions, 1);
    }
    channel.write(m_cookie, kCookieSize);
    if (m_version > 3) {
        bool compatible = CS_Class::checkCompatibility(CS_Connection::kClassName, &conn);
        channel.writeByte(compatible ? 1 : 0);
        if (!compatible) {
            // The verdict has to leave the buffers before the throw, or the host might not get the
            // refusal.
            channel.flush();
            throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
        }
    }
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    if (server == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    CS_ClassVersionMap ownVersions;
    server->getClassVersions(ownVersions);
    ownVersions.write(&channel);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    conn.getIdRanges(a, b, c, d);
    channel.writeInt(static_cast<int32_t>(a));
    channel.writeInt(static_cast<int32_t>(b));
    channel.writeInt(static_cast<int32_t>(c));
    channel.writeInt(static_cast<int32_t>(d));
    channel.writeInt(static_cast<int32_t>(conn.getConnectionId()));
    // The host's second half answers this one; left in a buffer, it would have both sides waiting
    // for each other.
    channel.flush();
}

void TQPClient::checkGrantedRange(CS_Connection& conn, uint32_t a, uint32_t b) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = conn.getProgramMonitor();
    if (a == 0 || a > b) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    CS_IdManager* ids = conn.getIdManager();
    if (ids == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    // The range the client proposed stays as it is.
    if (a == ids->getMinimum()) return;
    // A new range must not hand out again the ids the client's components hold.
    std::vector<int32_t> children;
    if (conn.enumChildren(children) < 0) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    for (int32_t child : children) {
        uint32_t id = static_cast<uint32_t>(child);
        // Both ends belong to the range: for 5000 to 5999 a child with id 5999 is refused, and one
        // with 6000 is not.
        if (id >= a && id <= b) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    }
}

void TQPClient::receiveSecondHalf(CS_Connection& conn, CS_ConnectionChannel& channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = conn.getProgramMonitor();
    uint8_t cookie[kCookieSize];
    channel.readFully(cookie, 0, kCookieSize);
    if (std::memcmp(cookie, m_cookie, kCookieSize) != 0) throw CS_Exception(kCookieChanged, monitor);
    // Only noted here. The fields behind it are still read, and up to version 3 the client's own
    // verdict is sent, before a refusal is raised.
    bool accepted = channel.readBoolean();
    if (m_version <= 3) {
        CS_ClassVersionMap hostVersions;
        hostVersions.read(&channel);
        conn.setClassVersions(hostVersions, 1);
    }
    conn.setPeerConnectionId(static_cast<uint32_t>(channel.readInt()));
    uint32_t a = static_cast<uint32_t>(channel.readInt());
    uint32_t b = static_cast<uint32_t>(channel.readInt());
    if (m_version <= 3) {
        bool compatible = CS_Class::checkCompatibility(CS_Connection::kClassName, &conn);
        channel.writeByte(compatible ? 1 : 0);
        channel.flush();
        if (!compatible) throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
    }
    if (!accepted) throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
    // Checked before setIdRange, so a refused range leaves the connection's ids as they were.
    checkGrantedRange(conn, a, b);
    conn.setIdRange(a, b);
    // When the channel is still unframed, framing starts only now, behind the last byte of the
    // exchange.
    if ((m_options & TQPOptions::kPacketMode) != 0 &&
        channel.getPacketMode() == CS_ConnectionChannel::kFramingOff)
        channel.setPacketMode(CS_ConnectionChannel::kFramingOn);
}

void TQPClient::initialize(const CS_RCPtr<ProtocolNegotiator*>&) {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    // The monitor the final CS_Exception will carry; the handlers below may replace it.
    CS_RCPtr<CS_ProgramMonitor*> error = monitor;
    try {
        if (!conn) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
        if ((m_startState & kStreamsMade) == 0) makeStreams();
        CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
        // With state 0x3 only the second half is run; with 0x7 both are skipped and the channel is
        // not touched.
        if ((m_startState & (kFirstHalfSent | kStartCompleted)) != (kFirstHalfSent | kStartCompleted)) {
            if (!channel) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
            TQPChannelBothSides sides(*channel.get());
            if ((m_startState & kFirstHalfSent) == 0) {
                sendFirstHalf(*conn.get(), *channel.get());
                m_startState |= kFirstHalfSent;
            }
            if ((m_startState & kStartCompleted) == 0) {
                receiveSecondHalf(*conn.get(), *channel.get());
                m_startState |= kStartCompleted;
            }
        }
        return;
    } catch (const SocketException& e) {
        const char* message = e.getMessage() != nullptr ? e.getMessage() : "";
        // Only this exact text counts as a reset; other socket errors are recorded as a host that
        // does not respond.
        if (std::strcmp(message, "Connection reset by peer") == 0) {
            setLastConnectionError(CS_Connection::kLastErrorReset);
            if (CS_ProgramMonitor* m = error.get())
                m->respondToSituation(0x4000000Au, kModule, CS_Connection::kErrConnectionReset);
        } else {
            setLastConnectionError(CS_Connection::kLastErrorNotResponding);
            if (CS_ProgramMonitor* m = error.get())
                m->respondToSituation(0x4000000Au, kModule, CS_Connection::kErrSocketFailure, L"%hs",
                                      message);
        }
    } catch (const IOException& e) {
        setLastConnectionError(CS_Connection::kLastErrorNotResponding);
        if (CS_ProgramMonitor* m = error.get())
            m->respondToSituation(0x4000000Au, kModule, CS_Connection::kErrIOFailure, L"%hs",
                                  e.getMessage() != nullptr ? e.getMessage() : "");
    } catch (const CS_Exception& e) {
        // The monitor that record returns replaces the connection's, and its last error tells a
        // class mismatch from other failures.
        error = e.record(CS_FLAGS_CAUGHT, kModule, monitor);
        if (error && error->getLastError() == CS_ERR_CLASS_INCOMPATIBLE)
            setLastConnectionError(CS_Connection::kLastErrorRefused);
    } catch (const Exception& e) {
        // An intended quiet end leaves without a last error or a stack trace line.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = CS_ProgramMonitor::getProcessMonitor();
    } catch (...) {
        if (CS_ProgramMonitor* m = error.get())
            m->respondToSituation(0x40000009u, kModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    if (CS_ProgramMonitor* m = error.get())
        m->message(0x40000008u, kModule, L"Stack Trace: TQPClient::initialize ()");
    throw CS_Exception(error);
}

}  // namespace veltrane

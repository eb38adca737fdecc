/*
 * Runs the host's half of a connection start over streams that already reach the client.
 * initialize stacks optional compression and buffering on those streams, opens the channel on top,
 * and holds both channel sides while exchange trades cookies, class versions, id ranges and
 * connection ids. The protocol version decides where the host's class versions and the client's
 * verdict sit in that conversation. A failure at any step is gathered into a program monitor and
 * leaves as a CS_Exception.
 */
#include "TQPServer.h"

#include <openssl/rand.h>

#include <cstring>

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"
#include "TQPClient.h"
#include "TQPOptions.h"
#include "TQPStreamStack.h"

namespace veltrane {

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;

}  // namespace

TQPServer::TQPServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version)
    : TQPHandler(connection, input, output, options, version) {}

TQPServer::~TQPServer() = default;

// The cast gives null when the node is not a CS_Connection, so callers must test the result before
// using it.
CS_RCPtr<CS_Connection*> TQPServer::connection() const {
    return CS_RCPtr<CS_Connection*>(dynamic_cast<CS_Connection*>(getConnection()));
}

// TLS is tested first, so a word naming both transports is reported as TLS. A plain TCP word with
// the DES field gives 11089, and one with a field that is neither none nor DES gives 11088.
int TQPServer::startInfoSituation(uint32_t options) {
    const uint32_t field = TQPOptions::encryption(options);
    if ((options & TQPOptions::kTLS) != 0) {
        if (field == TQPOptions::kCipherHigh) return kStartInfoTLSHigh;
        if (field == TQPOptions::kCipherMedium) return kStartInfoTLSMedium;
        if (field == TQPOptions::kCipherTripleDES) return kStartInfoTLSTripleDES;
        return kStartInfoTLS;
    }
    if ((options & TQPOptions::kPlainTCP) != 0) {
        if (field == TQPOptions::kEncryptionNone) return kStartInfoTCPPlain;
        if (field == TQPOptions::kEncryptionDES) return kStartInfoTCPEncrypted;
        return kStartInfoTCPOther;
    }
    return kStartInfoNoTransport;
}

void TQPServer::makeStreams() {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    // A compression stream that already exists means the stack was laid before. Laying it again
    // would destroy the stream m_output or m_input still leads to.
    if (m_deflater || m_inflater) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    if ((m_options & TQPOptions::kCompression) != 0) {
        // Each new stream wraps whatever m_output or m_input points to and then takes its place.
        // The members own the streams, and the two pointers only name the current top.
        m_deflater = std::make_unique<DeflaterOutputStream>(m_output, TQPClient::kCompressionBufferSize);
        m_output = m_deflater.get();
        m_inflater = std::make_unique<InflaterInputStream>(m_input, TQPClient::kCompressionBufferSize);
        m_input = m_inflater.get();
    }
    // The buffers lie above compression, so written data is gathered first, then deflated, then
    // passed to the transport.
    if ((m_options & TQPOptions::kPacketMode) != 0) {
        m_bufferedOutput = std::make_unique<BufferedOutputStream>(m_output, TQPClient::kPacketBufferSize);
        m_output = m_bufferedOutput.get();
        m_bufferedInput = std::make_unique<BufferedInputStream>(m_input, TQPClient::kPacketBufferSize);
        m_input = m_bufferedInput.get();
    }
    createChannel();
}

// The fields carry no tags, so both ends must keep this order exactly. Above version 3 the host's
// class versions follow the first cookie and the client's verdict follows its echo; up to version
// 3 the versions go in the second block and the verdict comes last.
void TQPServer::exchange(CS_Connection& conn, CS_ConnectionChannel& channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = conn.getProgramMonitor();
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    if (server == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
    if (RAND_bytes(m_cookie, kCookieSize) != 1) throw CS_Exception(CS_ERR_CREATE_FAILED, monitor);
    CS_ClassVersionMap hostVersions;
    server->getClassVersions(hostVersions);

    channel.write(m_cookie, kCookieSize);
    if (m_version > 3) hostVersions.write(&channel);
    // The client answers this block, so without the flush both ends could wait for each other.
    channel.flush();

    uint8_t cookie[kCookieSize];
    channel.readFully(cookie, 0, kCookieSize);
    // The client must echo the same eight bytes. A mismatch stops here, before any of its values
    // reach the connection.
    if (std::memcmp(cookie, m_cookie, kCookieSize) != 0) throw CS_Exception(kCookieChanged, monitor);
    if (m_version > 3 && !channel.readBoolean()) throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
    CS_ClassVersionMap clientVersions;
    clientVersions.read(&channel);
    conn.setClassVersions(clientVersions, 1);
    uint32_t range[4];
    // All four values pass through getIdRanges before they are used. Afterwards the last two set
    // this connection's range and the first two go back to the client.
    for (uint32_t& value : range) value = static_cast<uint32_t>(channel.readInt());
    conn.getIdRanges(range[0], range[1], range[2], range[3]);
    conn.setIdRange(range[2], range[3]);
    conn.setPeerConnectionId(static_cast<uint32_t>(channel.readInt()));

    bool compatible = CS_Class::checkCompatibility(CS_Connection::kClassName, &conn);
    channel.write(m_cookie, kCookieSize);
    channel.writeByte(compatible ? 1 : 0);
    if (m_version <= 3) hostVersions.write(&channel);
    channel.writeInt(static_cast<int32_t>(conn.getConnectionId()));
    channel.writeInt(static_cast<int32_t>(range[0]));
    channel.writeInt(static_cast<int32_t>(range[1]));
    channel.flush();

    // Thrown only after the flush, so the client has been sent the 0 verdict before the host gives
    // up.
    if (!compatible) throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
    if (m_version <= 3 && !channel.readBoolean()) throw CS_Exception(CS_ERR_CLASS_INCOMPATIBLE, monitor);
}

void TQPServer::initialize(const CS_RCPtr<ProtocolNegotiator*>&) {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (!conn) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
        makeStreams();
        CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
        if (!channel) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
        {
            // The inner scope gives both sides back before framing is switched on, so the exchange
            // itself runs before packet mode.
            TQPChannelBothSides sides(*channel.get());
            exchange(*conn.get(), *channel.get());
        }
        if ((m_options & TQPOptions::kPacketMode) != 0)
            channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
        if (!conn->getPeerAddress().isLoopbackAddress()) {
            if (CS_ProgramMonitor* m = monitor.get()) {
                std::wstring peer = conn->getHostName();
                m->respondToSituation(0x20u, kModule, startInfoSituation(m_options), L"%ls", peer.c_str());
            }
        }
        return;
    } catch (...) {
        // Turns the exception in flight into a monitor, which takes the frame message below and
        // travels in the CS_Exception.
        error = csfail::caught(monitor, 0x40000009u);
    }
    if (CS_ProgramMonitor* m = error.get())
        m->message(0x40000008u, kModule, L"Stack Trace: TQPServer::initialize ()");
    throw CS_Exception(error);
}

}  // namespace veltrane

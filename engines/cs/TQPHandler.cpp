/*
 * Gives a protocol handler its connection channel over the streams current at the time:
 * createChannel builds it, run drives one step of it, and close, releaseUpperStreams or the
 * destructor lets it go. The channel works through plain stream pointers while other holders may
 * keep references to it, so it is released before any stream owned here is freed. Failures in
 * createChannel pass through a program monitor that gains a frame naming the failed step before it
 * is thrown on.
 */
#include "TQPHandler.h"

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CS_ComponentNode.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"
#include "VeltraneException.h"

namespace veltrane {

namespace {

// A failed lookup is swallowed so that it cannot replace the error about to be reported; a null
// connection, a throw or an empty monitor all end at the process monitor.
CS_RCPtr<CS_ProgramMonitor*> monitorOf(CS_ComponentNode* connection) {
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    try {
        if (connection != nullptr) monitor = connection->getProgramMonitor();
    } catch (...) {
    }
    if (!monitor) monitor = csfail::processMonitor();
    return monitor;
}

}  // namespace

TQPHandler::TQPHandler() = default;

TQPHandler::TQPHandler(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                       uint32_t options, int16_t version)
    : ProtocolHandler(connection, input, output, options), m_version(version) {}

TQPHandler::~TQPHandler() {
    // The channel may outlive this handler (others hold it): it must let go of
    // the streams before they are freed.
    try {
        // An exception leaving a destructor would end the program, so a failing release is
        // swallowed and the streams are still freed.
        CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
        if (channel) channel->release();
    } catch (...) {
    }
    m_channel = nullptr;
    m_deflater.reset();
    m_inflater.reset();
    m_bufferedOutput.reset();
    m_bufferedInput.reset();
    m_version = 0;
}

CS_RCPtr<CS_Channel*> TQPHandler::getChannel() { return CS_RCPtr<CS_Channel*>(m_channel); }

void TQPHandler::run() {
    // The local reference keeps the channel object alive for the whole step, even if m_channel is
    // cleared meanwhile.
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    if (!channel) throw veltrane::Exception();
    channel->processData();
}

void TQPHandler::close() {
    std::lock_guard<std::mutex> guard(m_closeMutex);
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    // A second closer finds m_channel empty here, so it skips the release and goes on to the base
    // close.
    if (channel) {
        channel->release();
        m_channel = nullptr;
    }
    ProtocolHandler::close();
}

bool TQPHandler::unlockChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_ConnectionChannel*> own = m_channel;
    CS_Channel* given = channel.get();
    // Identity is compared by address; an empty or different channel gets false and is left
    // untouched.
    if (!own || given != static_cast<CS_Channel*>(own.get())) return false;
    given->endReading();
    given->endWriting();
    return true;
}

void TQPHandler::createChannel() {
    CS_ComponentNode* connection = getConnection();
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Missing streams are refused before the held channel is touched.
        if (m_input == nullptr || m_output == nullptr) csfail::raise(3015, monitorOf(connection));
        CS_RCPtr<CS_ConnectionChannel*> held = m_channel;
        if (held) {
            held->release();
            m_channel = nullptr;
        }
        CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
        if (!channel->initialize(CS_RCPtr<CS_ComponentNode*>(connection), m_input, m_output, 0))
            csfail::rethrow(monitorOf(connection));
        // Stored only once initialize has succeeded, so a failed initialisation leaves the handler
        // without a channel.
        m_channel = channel;
        return;
    } catch (...) {
        error = csfail::caught(monitorOf(connection), 0x40000009);
    }
    csfail::frame(error, 0x40000010, L"Failed to create ProtocolHandler's channel.");
    csfail::rethrow(error);
}

void TQPHandler::releaseUpperStreams(InputStream* input, OutputStream* output) {
    // The channel goes first: it reads and writes through the streams below it.
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    if (channel) {
        channel->release();
        m_channel = nullptr;
    }
    m_deflater.reset();
    m_inflater.reset();
    m_bufferedOutput.reset();
    m_bufferedInput.reset();
    // These may still point at a stream freed above; resetting them lets a later createChannel
    // build on the transport.
    m_input = input;
    m_output = output;
}

}  // namespace veltrane

/*
 * Supplies what handlers share while a connection starts: a scoped hold on both channel sides, the
 * stacked cipher streams of plain TCP, and helpers that record a failure on a program monitor. The
 * hold and the stream stack let go in their destructors, so a start that throws midway still gives
 * back what it took. The helpers skip recording when the monitor is null, but
 * raiseInvalidEncryption throws either way.
 */
#include "TQPStreamStack.h"

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CBCCipher.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CipherInputStream.h"
#include "CipherOutputStream.h"
#include "Throwable.h"

namespace veltrane {

namespace {
constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
}  // namespace

TQPChannelBothSides::TQPChannelBothSides(CS_ConnectionChannel& channel) : m_channel(channel) {
    m_writing = m_channel.startWriting(CS_ConnectionChannel::kNoTimeout);
    m_reading = m_channel.startReading(CS_ConnectionChannel::kNoTimeout);
}

// Ends only the sides that were obtained, in reverse order. Exceptions stop here because one
// leaving a destructor would end the process.
TQPChannelBothSides::~TQPChannelBothSides() {
    try {
        if (m_reading) m_channel.endReading();
        if (m_writing) m_channel.endWriting();
    } catch (...) {
    }
}

TQPCipherStreams::TQPCipherStreams() = default;

TQPCipherStreams::~TQPCipherStreams() { reset(); }

// Written data is enciphered, then buffered, then passed to the original output; reading runs the
// other way. The caller's pointers change last, so if making a stream throws they still name the
// original streams.
void TQPCipherStreams::lay(InputStream*& input, OutputStream*& output, CBCCipher& cipher) {
    m_bufferedOutput = std::make_unique<BufferedOutputStream>(output, kBufferSize);
    m_output = std::make_unique<CipherOutputStream>(m_bufferedOutput.get(), cipher);
    m_bufferedInput = std::make_unique<BufferedInputStream>(input, kBufferSize);
    m_input = std::make_unique<CipherInputStream>(m_bufferedInput.get(), cipher);
    output = m_output.get();
    input = m_input.get();
}

// The pointers that lay replaced are not restored, so the caller must not use them after this.
void TQPCipherStreams::reset() {
    // The ciphers go before the buffers under them.
    m_output.reset();
    m_input.reset();
    m_bufferedOutput.reset();
    m_bufferedInput.reset();
}

void raiseInvalidEncryption(const CS_RCPtr<CS_ProgramMonitor*>& monitor, int id, uint32_t options) {
    if (CS_ProgramMonitor* m = monitor.get()) {
        m->message(0x4000000Au, kModule, L"Invalid encryption option: %08x", options);
        m->respondToSituation(true);
    }
    throw CS_Exception(id, monitor);
}

void respondToIOFailure(const CS_RCPtr<CS_ProgramMonitor*>& monitor, int id, const IOException& e) {
    if (CS_ProgramMonitor* m = monitor.get())
        m->respondToSituation(0x4000000Au, kModule, id, L"%hs",
                              e.getMessage() != nullptr ? e.getMessage() : "");
}

}  // namespace veltrane

#include "TQPoverTCPServer.h"

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CBCCipher.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CipherInputStream.h"
#include "CipherOutputStream.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"
#include "TQPKeyExchange.h"
#include "TQPOptions.h"
#include "Throwable.h"

namespace veltrane {

namespace {
constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
}  // namespace

TQPoverTCPServer::TQPoverTCPServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                   uint32_t options, int16_t version)
    : TQPServer(connection, input, output, options, version), m_socketInput(input), m_socketOutput(output) {}

TQPoverTCPServer::~TQPoverTCPServer() {
    try {
        cleanUp();
    } catch (...) {
    }
}

void TQPoverTCPServer::cleanUp() {
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    if (channel) {
        channel->release();
        m_channel = nullptr;
    }
    m_deflater.reset();
    m_inflater.reset();
    m_bufferedOutput.reset();
    m_bufferedInput.reset();
    m_input = m_socketInput;
    m_output = m_socketOutput;
    m_cipherOutput.reset();
    m_cipherInput.reset();
    m_cipherBufferedOutput.reset();
    m_cipherBufferedInput.reset();
    m_exchange.reset();
}

void TQPoverTCPServer::initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor = conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    try {
        if (m_input == nullptr || m_output == nullptr) throw CS_Exception(kNoStreams, monitor);
        const uint32_t field = TQPOptions::encryption(m_options);
        if (field != 0 || m_version < 5) {
            m_exchange = std::make_unique<TQPServerKeyExchange>(m_input, m_output, monitor);
            m_exchange->run();
        }
        if (field == TQPOptions::kEncryptionDES) {
            CBCCipher& cipher = *m_exchange->getCipher();
            m_cipherBufferedOutput = std::make_unique<BufferedOutputStream>(m_output, kCipherBufferSize);
            m_cipherOutput = std::make_unique<CipherOutputStream>(m_cipherBufferedOutput.get(), cipher);
            m_cipherBufferedInput = std::make_unique<BufferedInputStream>(m_input, kCipherBufferSize);
            m_cipherInput = std::make_unique<CipherInputStream>(m_cipherBufferedInput.get(), cipher);
            m_output = m_cipherOutput.get();
            m_input = m_cipherInput.get();
        } else if (field != TQPOptions::kEncryptionNone) {
            if (CS_ProgramMonitor* m = monitor.get()) {
                m->message(0x4000000Au, kModule, L"Invalid encryption option: %08x", m_options);
                m->respondToSituation(true);
            }
            throw CS_Exception(kInvalidEncryption, monitor);
        }
        TQPServer::initialize(negotiator);
        return;
    } catch (const IOException& e) {
        if (CS_ProgramMonitor* m = monitor.get())
            m->respondToSituation(0x4000000Au, kModule, kIOFailure, L"%hs",
                                  e.getMessage() != nullptr ? e.getMessage() : "");
    } catch (...) {
        if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(0x4000000Au, kModule, kFailed);
    }
    m_options = 0;
    cleanUp();
    throw CS_Exception(monitor);
}

}  // namespace veltrane

/*
 * Does the host's half of a plain-TCP connection start in one pass: key exchange if needed, cipher
 * streams if the option word asks for them, then TQPServer::initialize. No progress is kept
 * between calls, so a second initialize would begin a new exchange. Failures zero m_options, run
 * cleanUp and leave as a CS_Exception built from the monitor.
 */
#include "TQPoverTCPServer.h"

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "CBCCipher.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"
#include "TQPKeyExchange.h"
#include "TQPOptions.h"
#include "TQPStreamStack.h"
#include "Throwable.h"

namespace veltrane {

namespace {
constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
}  // namespace

TQPoverTCPServer::TQPoverTCPServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                   uint32_t options, int16_t version)
    : TQPServer(connection, input, output, options, version), m_socketInput(input), m_socketOutput(output) {}

// Runs here because the base destructor comes too late: the cipher streams would already be gone
// beneath the upper streams.
TQPoverTCPServer::~TQPoverTCPServer() {
    try {
        cleanUp();
    } catch (...) {
    }
}

void TQPoverTCPServer::cleanUp() {
    // Everything above the cipher streams goes before them.
    releaseUpperStreams(m_socketInput, m_socketOutput);
    m_cipherStreams.reset();
    // Freed last, since the cipher streams work with a cipher obtained from it.
    m_exchange.reset();
}

void TQPoverTCPServer::initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    try {
        if (m_input == nullptr || m_output == nullptr) throw CS_Exception(kNoStreams, monitor);
        const uint32_t field = TQPOptions::encryption(m_options);
        if (field != 0 || m_version < 5) {
            m_exchange = std::make_unique<TQPServerKeyExchange>(m_input, m_output, monitor);
            m_exchange->run();
        }
        // A DES field is not 0, so the exchange above has run and m_exchange is set. An unknown
        // field is refused only after the exchange.
        if (field == TQPOptions::kEncryptionDES) {
            m_cipherStreams.lay(m_input, m_output, *m_exchange->getCipher());
        } else if (field != TQPOptions::kEncryptionNone) {
            raiseInvalidEncryption(monitor, kInvalidEncryption, m_options);
        }
        TQPServer::initialize(negotiator);
        return;
    } catch (const IOException& e) {
        respondToIOFailure(monitor, kIOFailure, e);
    } catch (...) {
        if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(0x4000000Au, kModule, kFailed);
    }
    m_options = 0;
    cleanUp();
    throw CS_Exception(monitor);
}

}  // namespace veltrane

/*
 * Takes a plain-TCP client from the negotiated option word to the connection start. initialize
 * runs the key exchange, then lays the cipher streams if the word asks for them, then calls
 * TQPClient::initialize; with the TLS bit set it does only the last. Finished steps are marked in
 * m_exchangeState and m_startCompleted, so a further call does not repeat them unless cleanUp has
 * cleared the exchange bits. Failures other than quiet termination zero the option word, clean up
 * and end in one CS_Exception.
 */
#include "TQPoverTCPClient.h"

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

TQPoverTCPClient::TQPoverTCPClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                   uint32_t options, int16_t version)
    : TQPClient(connection, input, output, options, version), m_socketInput(input), m_socketOutput(output) {}

// The cleanup cannot be left to the base class: its destructor runs after this class's cipher
// streams and exchange are gone, and the upper streams must go before those. Exceptions are
// swallowed because one escaping a destructor ends the program.
TQPoverTCPClient::~TQPoverTCPClient() {
    try {
        cleanUp();
    } catch (...) {
    }
}

void TQPoverTCPClient::cleanUp() {
    // Everything above the cipher streams goes before them.
    releaseUpperStreams(m_socketInput, m_socketOutput);
    // The cipher under these streams was obtained from m_exchange, so the exchange is freed after
    // them.
    m_cipherStreams.reset();
    m_exchange.reset();
    m_exchangeState = 0;
}

// Each bit is set only after its step has returned, so a step that throws is not marked as done.
// The state grows 0x1, 0x3, 0x7, 0x17, 0x37, and setTransportStreams makes it 0x77. The steps are
// a dialogue with the host, so their order is part of the protocol.
void TQPoverTCPClient::runKeyExchange() {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    if ((m_exchangeState & kExchangeStreams) == 0) {
        if (m_input == nullptr || m_output == nullptr) throw CS_Exception(kNoStreams, monitor);
        m_exchange = std::make_unique<TQPClientKeyExchange>(m_input, m_output, monitor);
        m_exchangeState |= kExchangeStreams;
    }
    if ((m_exchangeState & kPublicKeySent) == 0) {
        m_exchange->sendPublicKey();
        m_exchangeState |= kPublicKeySent;
    }
    if ((m_exchangeState & kCipherMade) == 0) {
        m_exchange->receiveKeys();
        m_exchangeState |= kCipherMade;
    }
    if ((m_exchangeState & kChallengeSent) == 0) {
        m_exchange->sendChallenge();
        m_exchangeState |= kChallengeSent;
    }
    if ((m_exchangeState & kAnswered) == 0) {
        m_exchange->answerHost();
        m_exchangeState |= kAnswered;
    }
}

void TQPoverTCPClient::setTransportStreams() {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    if (m_input == nullptr || m_output == nullptr) throw CS_Exception(kNoStreams, monitor);
    const uint32_t options = getOptions();
    switch (TQPOptions::encryption(options)) {
        case TQPOptions::kEncryptionNone:
            // This only warns; the connection goes on without cipher streams. That also holds for
            // a host below version 5, with which the key exchange has been run even though the
            // field is 0.
            if (conn && (options & TQPOptions::kTLS) == 0) {
                conn->logWarning(
                    L"The connection to %ls is not encrypted: the host chose plain TCP without "
                    L"encryption.",
                    conn->getHostName().c_str());
            }
            break;
        case TQPOptions::kEncryptionDES: {
            // The cipher exists only after runKeyExchange, so that call has to come first.
            CBCCipher* cipher = m_exchange ? m_exchange->getCipher() : nullptr;
            if (cipher == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
            m_cipherStreams.lay(m_input, m_output, *cipher);
            break;
        }
        default:
            // This call has to throw, or control would reach the line that marks the transport as
            // set.
            raiseInvalidEncryption(monitor, kInvalidEncryption, options);
    }
    m_exchangeState |= kTransportSet;
}

void TQPoverTCPClient::initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> conn = connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        conn ? conn->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error = monitor;
    try {
        const uint32_t options = getOptions();
        if ((options & TQPOptions::kTLS) == 0) {
            // Field 0 with version 5 skips the exchange; field 0 with version 4 runs it but lays
            // no cipher streams; a field other than 0 runs it for every version.
            if (TQPOptions::encryption(options) != 0 || m_version < 5) runKeyExchange();
            if ((m_exchangeState & kTransportSet) == 0) setTransportStreams();
        }
        if (!m_startCompleted) {
            TQPClient::initialize(negotiator);
            m_startCompleted = true;
        }
        return;
    } catch (const IOException& e) {
        // The handlers run from specific to general types, and error ends up as the monitor that
        // the final exception is built from.
        respondToIOFailure(error, kIOFailure, e);
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kModule, monitor);
    } catch (const Exception& e) {
        // Quiet termination passes through untouched: the option word and the exchange stay as
        // they are, and the destructor releases the streams.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = CS_ProgramMonitor::getProcessMonitor();
    } catch (...) {
        if (CS_ProgramMonitor* m = error.get()) m->respondToSituation(0x4000000Au, kModule, kUnknownFailure);
    }
    m_options = 0;
    cleanUp();
    throw CS_Exception(kExchangeFailed, error);
}

}  // namespace veltrane

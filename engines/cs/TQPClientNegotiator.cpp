/*
 * Agrees with the host on transport, options and version, then makes the handler that runs the
 * connection. When plain TCP is offered, negotiate exchanges the hello through negotiateHello, and
 * checkReply turns the host's answer into the option word and version. m_state keeps the finished
 * steps, so a repeated call does not send the hello or make the handler again. Failures to get a
 * handler end in one exception at the bottom of negotiate; a quiet termination and errors of the
 * handler's initialize reach the caller as they are.
 */
#include "TQPClientNegotiator.h"

#include <algorithm>
#include <cstring>

#include "CS_ChannelConnection.h"
#include "CS_ComponentNode.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_Situations.h"
#include "InputStream.h"
#include "Logger.h"
#include "OutputStream.h"
#include "TQPOptions.h"
#include "TQPoverSSLClient.h"
#include "TQPoverTCPClient.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace veltrane {

namespace {

void setLastConnectionError(int code) {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->setLastError(code);
}

// The host's answer as the option word and version of the connection.
void checkReply(const TQPHello::Bytes& reply, uint32_t& options, int16_t& version) {
    if (TQPHello::isForeign(reply)) throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
    int16_t answeredVersion = 0;
    int32_t word = 0;
    // An answer with kErrorVersion carries an error id where the option word would be, so it has
    // to be told apart before word is taken as options.
    TQPHello::decode(reply, answeredVersion, word);
    if (answeredVersion == TQPHello::kErrorVersion) {
        // The host ending the attempt quietly reaches the caller as it is.
        if (word == CS_ERR_QUIET_TERMINATION) throw Exception(CS_ERR_QUIET_TERMINATION, nullptr);
        throw TQPHostError(word);
    }
    // Version 4 is the lowest this client accepts.
    if (answeredVersion <= 3) throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
    const uint32_t answered = static_cast<uint32_t>(word);
    version = answeredVersion;
    options = answered;
    if (!TQPOptions::hasTransport(answered) || (answered & TQPOptions::kClientForbidden) != 0)
        throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
}

}  // namespace

TQPClientNegotiator::TQPClientNegotiator(uint32_t options, zvCS_SecurityMsgCourier* courier)
    : ProtocolNegotiator(options), m_courier(courier) {}

// The copy does not take the courier over; a TLS handler it makes gets null.
TQPClientNegotiator::TQPClientNegotiator(const TQPClientNegotiator& other)
    : ProtocolNegotiator(other), m_courier(nullptr) {}

TQPClientNegotiator::~TQPClientNegotiator() { m_handler = nullptr; }

CS_RCPtr<ProtocolNegotiator*> TQPClientNegotiator::clone() {
    try {
        return CS_RCPtr<ProtocolNegotiator*>(new TQPClientNegotiator(*this));
    } catch (...) {
        return CS_RCPtr<ProtocolNegotiator*>();
    }
}

void TQPClientNegotiator::negotiateHello(uint8_t* replyBuffer, InputStream* input, OutputStream* output,
                                         uint32_t optionsToSend, uint32_t& options, int16_t& version) {
    if (input == nullptr || output == nullptr) throw Exception(CS_ERR_NULL_ARGUMENT, nullptr);
    if ((m_state & kHelloSent) == 0) {
        TQPHello::send(*output,
                       TQPHello::encode(TQPHello::kClientVersion, static_cast<int32_t>(optionsToSend)));
        // Set after the send, so a failed send is tried again, while a retry after a late answer
        // only reads.
        m_state |= kHelloSent;
    }
    if ((m_state & kReplyRead) != 0) return;
    // The whole answer must come in time: a host that sends a few bytes and
    // stalls must not hold the session thread.
    CS_ChannelConnection* connection = m_connection;
    // Stays empty when the node is no CS_ChannelConnection; receive then gets no test for an input
    // that has ended.
    std::function<bool()> ended;
    if (connection != nullptr) ended = [connection] { return connection->inputEnded(); };
    int received = TQPHello::receive(*input, m_reply, TimeScale::scaled(TQPHello::kTimeoutMs), ended);
    // negotiate passes m_reply itself, and memcpy must not copy a buffer onto itself. The copy
    // comes before the length check, so a short answer is handed out too.
    if (replyBuffer != nullptr && replyBuffer != m_reply.data())
        std::memcpy(replyBuffer, m_reply.data(), TQPHello::kSize);
    if (received < TQPHello::kSize) throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
    m_state |= kReplyRead;
    checkReply(m_reply, options, version);
}

CS_RCPtr<ProtocolHandler*> TQPClientNegotiator::negotiate(CS_ComponentNode* connection, InputStream* input,
                                                          OutputStream* output, uint8_t* replyBuffer,
                                                          int32_t* replySize) {
    // The connection's socket tells a hello cut short by the host's close.
    struct Current {
        // Refers to m_connection and empties it on every way out of negotiate, including a throw,
        // so the member does not keep the node's pointer after the call.
        CS_ChannelConnection*& slot;
        Current(CS_ChannelConnection*& s, CS_ComponentNode* node) : slot(s) {
            slot = dynamic_cast<CS_ChannelConnection*>(node);
        }
        ~Current() { slot = nullptr; }
    } current(m_connection, connection);
    try {
        if (connection == nullptr) throw Exception(L"Connection is null.");
        if (input == nullptr) throw Exception(L"Input stream is null.");
        if (output == nullptr) throw Exception(L"Output stream is null.");
        const uint32_t offered = getOptions();
        if (!TQPOptions::hasTransport(offered)) throw Exception(L"The transport was not specified.");
        // Stay so when no hello is exchanged here: TLS alone gives the handler the offered word
        // and version 0.
        uint32_t options = offered;
        int16_t version = 0;
        // Without plain TCP on offer nothing travels in the clear: the TLS
        // handler says hello inside the tunnel.
        if ((offered & TQPOptions::kPlainTCP) != 0)
            negotiateHello(m_reply.data(), input, output, offered, options, version);
        if ((m_state & kHandlerMade) == 0) {
            // After a hello the host's answer decides, not the offer: with both transports offered
            // and only kTLS answered, the TLS client is made.
            if ((options & TQPOptions::kPlainTCP) != 0) {
                m_handler = CS_RCPtr<ProtocolHandler*>(
                    new TQPoverTCPClient(connection, input, output, options, version));
            } else if ((options & TQPOptions::kTLS) != 0) {
                m_handler = CS_RCPtr<ProtocolHandler*>(
                    new TQPoverSSLClient(connection, input, output, options, version, m_courier));
            } else {
                throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
            }
            m_state |= kHandlerMade;
        }
    } catch (const SocketException& e) {
        const char* message = e.getMessage() != nullptr ? e.getMessage() : "";
        if (std::strcmp(message, "Connection reset by peer") == 0) {
            setLastConnectionError(CS_Connection::kLastErrorReset);
            logError(CS_Connection::kErrConnectionReset, nullptr);
        } else {
            setLastConnectionError(CS_Connection::kLastErrorNotResponding);
            addError(CS_Connection::kErrSocketFailure, L"%hs", message);
        }
    } catch (const ::Exception& e) {
        // The global Exception is a different type from veltrane's Exception caught further down,
        // so it needs the qualified name and its own handler.
        setLastConnectionError(CS_Connection::kLastErrorNotResponding);
        addError(CS_Connection::kErrIOFailure, L"%hs", e.getMessage() != nullptr ? e.getMessage() : "");
    } catch (const TQPHostError& e) {
        // Whatever id the host sent, its refusal stays a failure.
        if (e.getHostErrorId() == kHostErrorHello)
            setLastConnectionError(CS_Connection::kLastErrorHelloRefused);
        if (e.getHostErrorId() == CS_ERR_CLASS_INCOMPATIBLE)
            setLastConnectionError(CS_Connection::kLastErrorRefused);
    } catch (const Exception& e) {
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        if (e.getId() == kHostErrorHello) setLastConnectionError(CS_Connection::kLastErrorHelloRefused);
        if (e.getId() == CS_ERR_CLASS_INCOMPATIBLE) setLastConnectionError(CS_Connection::kLastErrorRefused);
    } catch (...) {
        logError(CS_ERR_UNKNOWN_EXCEPTION, nullptr);
    }

    CS_RCPtr<ProtocolHandler*> handler = m_handler;
    if (handler) {
        // Runs outside the try block, so a failed start goes to the caller without being turned
        // into a failed negotiation.
        handler->initialize(CS_RCPtr<ProtocolNegotiator*>(this));
        return handler;
    }

    const int lastError = getLastErrorId();
    CS_RCPtr<CS_ComponentNode*> logger(connection);
    if (lastError == TQPHello::kUnsupportedProtocol) {
        // replySize goes in as the room in replyBuffer and comes out as kSize; with less room or a
        // null pointer both stay untouched.
        if (replyBuffer != nullptr && replySize != nullptr && *replySize >= TQPHello::kSize) {
            std::memcpy(replyBuffer, m_reply.data(), TQPHello::kSize);
            *replySize = TQPHello::kSize;
        }
        if (logger)
            logger->addError(
                L"Connection handshake error. The host process is using an unsupported protocol.");
    }
    if (logger) logger->addError(L"Failed to negotiate protocol (Error: %d).", lastError);
    // Made without the error number, which went to the connection's addError above when there is a
    // connection.
    throw Exception();
}

}  // namespace veltrane

/*
 * Answers a client's opening on the host side and picks the handler that carries the connection
 * on. A client that starts with a TLS handshake goes straight to the TLS handler; otherwise
 * negotiate reads the hello, lets answer work out the agreed option word, sends that word back and
 * initializes the matching handler. A phase marker advances with these steps, and the failure
 * paths use it to choose which situation to record and whether the client gets an error word.
 */
#include "TQPServerNegotiator.h"

#include <algorithm>
#include <cstring>

#include "CS_Connection.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "InputStream.h"
#include "Logger.h"
#include "OutputStream.h"
#include "SimpleTimer.h"
#include "TQPOptions.h"
#include "TQPoverSSLServer.h"
#include "TQPoverTCPServer.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "UTL_String.h"

namespace veltrane {

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;

// The failure paths depend on this marker: an I/O error while Reading is logged with the peer's
// address, a failure while Deciding may be answered with an error word, and one while Replying is
// recorded as kReplyFailed. Move it forward before the step it covers.
enum class Phase { Checking, Reading, Deciding, Replying, Initializing };

}  // namespace

TQPServerNegotiator::TQPServerNegotiator(uint32_t hostOptions, const ZV_InetAddress& address)
    : ProtocolNegotiator(hostOptions), m_address(address) {}

TQPServerNegotiator::TQPServerNegotiator(const TQPServerNegotiator& other)
    : ProtocolNegotiator(other), m_address(other.m_address) {}

TQPServerNegotiator::~TQPServerNegotiator() = default;

// A failed copy is reported as a null pointer instead of an exception, so the caller has to test
// the result.
CS_RCPtr<ProtocolNegotiator*> TQPServerNegotiator::clone() {
    try {
        return CS_RCPtr<ProtocolNegotiator*>(new TQPServerNegotiator(*this));
    } catch (...) {
        return CS_RCPtr<ProtocolNegotiator*>();
    }
}

bool TQPServerNegotiator::isLocalClient(CS_Connection& connection) {
    return connection.getPeerAddress().isLoopbackAddress();
}

// Merges both option words and then adds exactly one transport. The host's TLS bit is tested first
// and there is no fallback: if the host word has TLS and plain TCP but the client offers only
// plain TCP, the result is kClientWithoutTLS and a reply of 0.
uint32_t TQPServerNegotiator::answer(uint32_t hostOptions, int16_t clientVersion, uint32_t clientOptions,
                                     int& error) {
    error = 0;
    if (clientVersion <= 2) {
        error = kRefused;
        return 0;
    }
    // For a version 3 client the host no longer asks for verification, so the bit appears in the
    // reply only if the client set it.
    if (clientVersion == 3) hostOptions &= ~TQPOptions::kVerification;
    if (!TQPOptions::hasTransport(clientOptions) || (clientOptions & TQPOptions::kHostForbidden) != 0) {
        error = TQPHello::kUnsupportedProtocol;
        return 0;
    }
    // An option bit set by either side ends up in the reply. The transport bits are removed so
    // that just the chosen one is put back.
    uint32_t reply = (hostOptions | clientOptions) & ~TQPOptions::kTransports;
    if ((hostOptions & TQPOptions::kTLS) != 0) {
        if ((clientOptions & TQPOptions::kTLS) == 0) {
            error = kClientWithoutTLS;
            return 0;
        }
        return reply | TQPOptions::kTLS;
    }
    if ((hostOptions & TQPOptions::kPlainTCP) != 0) {
        if ((clientOptions & TQPOptions::kPlainTCP) == 0) {
            error = kClientWithoutTCP;
            return 0;
        }
        return reply | TQPOptions::kPlainTCP;
    }
    error = kNoTransport;
    return 0;
}

CS_RCPtr<ProtocolHandler*> TQPServerNegotiator::negotiate(CS_ComponentNode* node, InputStream* input,
                                                          OutputStream* output, uint8_t* replyBuffer,
                                                          int32_t* replySize) {
    CS_RCPtr<CS_Connection*> connection(dynamic_cast<CS_Connection*>(node));
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        connection ? connection->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    CS_RCPtr<ProtocolHandler*> handler;
    // Declared outside the try block because the bytes and their count are still needed after a
    // failure, to hand an unrecognised hello back to the caller.
    TQPHello::Bytes hello{};
    int received = 0;
    Phase phase = Phase::Checking;
    int failure = 0;
    try {
        if (!connection) throw Exception(L"Null connection.");
        if (input == nullptr) throw Exception(L"Null input stream.");
        if (output == nullptr) throw Exception(L"Null output stream.");
        if (!connection->hasSocket()) throw Exception(L"Null socket.");
        const uint32_t ownOptions = getOptions();
        if (!TQPOptions::hasTransport(ownOptions)) throw Exception(L"Invalid transport.");
        uint32_t hostOptions = ownOptions;
        // Only the copy is changed for a loopback client. The TLS test below looks at ownOptions,
        // so such a client may still open with a TLS handshake.
        if (isLocalClient(*connection.get())) {
            hostOptions = (hostOptions & ~(TQPOptions::kTransports | TQPOptions::kEncryptionField)) |
                          TQPOptions::kPlainTCP;
        }

        phase = Phase::Reading;
        const uint32_t timeoutMs = TimeScale::scaled(TQPHello::kTimeoutMs);
        // Measures the time spent looking for a TLS opening, so that this wait and the wait for
        // the hello share one limit.
        SimpleTimer waited;
        // A client that offers TLS only opens with its handshake and says hello
        // inside the tunnel.
        if ((ownOptions & TQPOptions::kTLS) != 0 &&
            TQPoverSSLServer::clientStartsWithTLS(connection.get(), timeoutMs)) {
            // No hello has been read at this point, so the handler starts from the host's
            // unchanged word and version 0.
            handler =
                CS_RCPtr<ProtocolHandler*>(new TQPoverSSLServer(node, input, output, ownOptions, 0, true));
            phase = Phase::Initializing;
            handler->initialize(CS_RCPtr<ProtocolNegotiator*>(this));
            return handler;
        }
        const uint32_t elapsed = waited.elapsed();
        // With a scaled limit of 5000 ms and 1200 ms already spent, the hello gets 3800 ms. Once
        // the limit is used up the wait is 0, since the unsigned subtraction would otherwise wrap
        // to a huge value.
        received = TQPHello::receive(*input, hello, elapsed < timeoutMs ? timeoutMs - elapsed : 0);
        if (received < TQPHello::kSize) {
            logError(L"Exceeded TQP negotiation timeout.");
            // Silence counts as an I/O failure. A partial hello counts as an unsupported protocol
            // instead, so its bytes can go back to the caller.
            if (received == 0) throw IOException("EOF");
            throw Exception(TQPHello::kUnsupportedProtocol, nullptr);
        }

        phase = Phase::Deciding;
        if (TQPHello::isForeign(hello)) throw Exception(kRefused, nullptr);
        int16_t clientVersion = 0;
        int32_t clientWord = 0;
        TQPHello::decode(hello, clientVersion, clientWord);
        int error = 0;
        uint32_t reply = answer(hostOptions, clientVersion, static_cast<uint32_t>(clientWord), error);
        if (error != 0) throw Exception(error, nullptr);
        // The handler is made before the reply is sent, so a failure to make it still falls in the
        // Deciding phase and can be answered with an error word.
        if ((reply & TQPOptions::kTLS) != 0) {
            handler =
                CS_RCPtr<ProtocolHandler*>(new TQPoverSSLServer(node, input, output, reply, clientVersion));
        } else {
            handler =
                CS_RCPtr<ProtocolHandler*>(new TQPoverTCPServer(node, input, output, reply, clientVersion));
        }

        phase = Phase::Replying;
        // The reply never names a version above kHighestVersion: a client at 7 is told 5, a client
        // at 4 is told 4.
        const int16_t version = std::min<int16_t>(clientVersion, kHighestVersion);
        TQPHello::send(*output, TQPHello::encode(version, static_cast<int32_t>(reply)));

        // The client already holds its reply, so a failure from here on sends no error word after
        // it.
        phase = Phase::Initializing;
        handler->initialize(CS_RCPtr<ProtocolNegotiator*>(this));
        return handler;
    } catch (const IOException& e) {
        const char* message = e.getMessage() != nullptr ? e.getMessage() : "";
        if (phase == Phase::Reading) {
            UTL_String address = connection ? connection->getHostAddress() : UTL_String("");
            UTL_String text(message);
            logError(kReadIOFailure, L"%s%s", address.getWideChars(), text.getWideChars());
        } else if (phase == Phase::Replying) {
            if (CS_ProgramMonitor* m = monitor.get())
                m->respondToSituation(0x4000000Au, kModule, kReplyFailed);
        }
        failure = CS_ERR_UNKNOWN_EXCEPTION;
    } catch (const Exception& e) {
        failure = e.getId();
        if (phase == Phase::Replying) {
            if (CS_ProgramMonitor* m = monitor.get())
                m->respondToSituation(0x4000000Au, kModule, kReplyFailed);
        }
    } catch (...) {
        failure = CS_ERR_UNKNOWN_EXCEPTION;
        if (CS_ProgramMonitor* m = monitor.get()) {
            m->respondToSituation(0x4000000Au, kModule,
                                  phase == Phase::Replying ? kReplyFailed : kReadFailed);
        }
    }

    // A refusal is answered, so the client can tell the user; a client of
    // another protocol gets nothing.
    if (phase == Phase::Deciding && failure != 0 && failure != TQPHello::kUnsupportedProtocol) {
        // Sending the refusal is a courtesy. If it fails too, that is swallowed so the original
        // failure is still recorded below.
        try {
            int32_t word = failure == kClientWithoutTLS ? kClientWithoutTLSWord : failure;
            TQPHello::send(*output, TQPHello::encode(TQPHello::kErrorVersion, word));
        } catch (...) {
        }
    }
    if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(0x40000008u, kModule, kFailed);
    // Both pointers are optional and the buffer must hold a full hello. replySize is set to the
    // count actually received, which may be smaller than the bytes copied, so the caller must go
    // by it.
    if (failure == TQPHello::kUnsupportedProtocol && replyBuffer != nullptr && replySize != nullptr &&
        *replySize >= TQPHello::kSize) {
        *replySize = received;
        std::memcpy(replyBuffer, hello.data(), TQPHello::kSize);
    }
    handler = nullptr;
    // The reason has been recorded or logged by now, so the exception carries no id of its own.
    throw Exception();
}

}  // namespace veltrane

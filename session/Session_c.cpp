/*
 * Implements the client end of a session component: init announces it to the host, and
 * processRequest then sorts the host's numbered requests to their handlers. A handler that replies
 * first ends the request and then opens the reply on it, and the order of its reads and writes is
 * the wire format; the peer's class revision decides which fields are there. SessionParameters
 * carries what has to survive into a reconnection, m_status collects bits about the close, and
 * m_processors owns one channel processor per session number. onCloseCode finishes the
 * conversation by telling the connection's listener.
 */
#include "Session_c.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_ChannelProcessorSDL.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "ClientLogManager.h"
#include "ClientPrintingEnvironment.h"
#include "ClientSessionMap.h"
#include "ClientSideCachedPassword_UNIX.h"
#include "DisplayCapabilities.h"
#include "DisplayOptions.h"
#include "LocalizedStrings.h"
#include "MainThreadRequests.h"
#include "PrinterSourceRegistry.h"
#include "RSAPublicKey.h"
#include "SessionDisplayInformation.h"
#include "SessionParameters.h"
#include "Synchronized.h"
#include "TObjectMap.h"
#include "TimeScale.h"
#include "TimeZoneInfo.h"
#include "TqpWriteUtil.h"

namespace {

constexpr uint32_t kStoreFlags = 0x4000000au;
constexpr uint32_t kStoreModule = 0x80000008u;
constexpr uint32_t kSessionModule = 0x80000080u;
constexpr uint32_t kLogModule = 0x81000000u;
constexpr uint32_t kFrameFlags = 0x40000008u;
constexpr int kErrAddSessionObject = 11019;
constexpr int kErrStoreWrite = 14733;
constexpr int kErrStoreRead = 14732;
constexpr int kErrStoreRemove = 14757;
constexpr int kErrNoStore = 14731;
constexpr int kErrConfigureLogging = 11512;
constexpr uint32_t kCloseDelayMs = 50;
constexpr size_t kCloseTextBytes = 500;

// One close code from the host and how to present it: key names the localized text, and notDropped
// takes back the dropped status that onCloseCode sets beforehand.
struct CloseCode {
    int32_t code;
    const char* key;
    bool notDropped;
};

// Codes without a row, such as 101 and 127, show no message and keep the dropped status.
const CloseCode kCloseCodes[] = {
    {102, "EC_MAX_USERS_EXCEEDED", true},
    {104, "EC_ADMIN_SHUTDOWN", false},
    {105, "EC_SESSION_CREATION_FAILURE", true},
    {108, "EC_AUTHENTICATION_FAILED", false},
    {109, "EC_SERVER_DISCONNECTED", false},
    {110, "EC_CONNECTION_NOT_ALLOWED", true},
    {111, "EC_PTA_NOT_SUPPORTED", false},
    {112, "EC_NO_DEPENDENT_SERVERS", true},
    {113, "EC_LOCAL_PTA_NOT_SUPPORTED", false},
    {114, "EC_PTA_FAILED", false},
    {115, "EC_SESSION_OWNER_DISCONNECT_SUSPEND", false},
    {116, "EC_SESSION_OWNER_DISCONNECT_TERMINATE", false},
    {118, "EC_SESSION_SHADOW_RQST_RSP_NO", false},
    {119, "EC_SESSION_SHADOW_RQST_RSP_NO_DCON", false},
    {120, "EC_SESSION_SHADOW_RQST_RSP_NO_PGM", false},
    {121, "EC_SESSION_SHADOW_RQST_RSP_NO_SDOWN_NOW", false},
    {122, "EC_SESSION_SHADOW_RQST_RSP_NO_SDOWN_SOON", false},
    {123, "EC_SESSION_SHADOW_RQST_RSP_NO_TMOUT", false},
    {124, "EC_SESSION_SHADOW_VERSION_NOT_COMPATIBLE", false},
    {128, "EC_OIDC_BROWSER_REQUIRED", false},
};

std::string narrowOf(const std::wstring& text) { return UTL_String(text.c_str()).getChars(); }

// Reads a presence flag and, only if it is true, a text. present lets a caller tell an absent text
// from an empty one, as both come back as an empty string.
std::wstring readOptional(CS_InRequest& request, bool* present = nullptr) {
    const bool has = request.getChannel()->readBoolean();
    if (present != nullptr) *present = has;
    if (!has) return std::wstring();
    const wchar_t* text = request.readString();
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// The high half comes first. Both halves pass through uint32_t because a negative low half would
// otherwise fill the upper bits with ones: 1 and -1 give 0x1FFFFFFFF.
int64_t readLong(CS_Channel& channel) {
    const uint32_t high = static_cast<uint32_t>(channel.readInt());
    const uint32_t low = static_cast<uint32_t>(channel.readInt());
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

CS_RCPtr<CS_Connection*> connectionOf(Session_c& session) {
    CS_RCPtr<CS_Component*> root = session.getRootComponent();
    return CS_RCPtr<CS_Connection*>(dynamic_cast<CS_Connection*>(root.get()));
}

// A host key under which the session key would travel readable, or that would
// cost unbounded work, is refused.
bool acceptableHostKey(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent,
                       const std::string& sessionKey) {
    if (modulus.empty() || modulus.size() > static_cast<size_t>(Session_c::kMaxModulusBytes)) return false;
    if (exponent.empty() || exponent.size() > modulus.size()) return false;
    BigNumPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BigNumPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    std::string keyBytes = sessionKey;
    keyBytes.resize(16, '\0');
    BigNumPtr m(BN_bin2bn(reinterpret_cast<const uint8_t*>(keyBytes.data()), 16, nullptr));
    if (!n || !e || !m) throw std::bad_alloc();
    if (BN_num_bits(n.get()) < 65 || !BN_is_odd(n.get())) return false;
    // RSA works modulo n, so a value of n or more could not be recovered on the other side. With a
    // key drawn in onClientInfo, whose first byte is not 0, this asks for a modulus above 2^120.
    if (BN_cmp(m.get(), n.get()) >= 0) return false;
    BigNumPtr three(BN_new());
    if (!three) throw std::bad_alloc();
    BN_set_word(three.get(), 3);
    if (BN_cmp(e.get(), three.get()) < 0) return false;
    // The plain power m^e must pass the modulus, or an integer root undoes it.
    if (BN_is_zero(m.get()) || BN_is_one(m.get())) return false;
    rsa_detail::BigNumContext ctx = rsa_detail::newContext();
    BigNumPtr power(BN_dup(m.get()));
    if (!power) throw std::bad_alloc();
    // m is at least 2 here, so each multiplication adds at least one bit and power passes n within
    // this many rounds, however large the exponent is.
    const int limit = BN_num_bits(n.get()) + 1;
    BigNumPtr count(BN_new());
    if (!count) throw std::bad_alloc();
    BN_one(count.get());
    // At the top of each round power is m^count. Example with a 128-bit m and a 1024-bit n: for
    // exponent 3 the power has at most 384 bits when count reaches 3, so the key is refused; for
    // 65537 the power passes n by count 9 and the key is accepted.
    for (int i = 0; i < limit; ++i) {
        if (BN_cmp(power.get(), n.get()) >= 0) return true;
        if (BN_cmp(count.get(), e.get()) >= 0) return false;
        BN_mul(power.get(), power.get(), m.get(), ctx.get());
        BN_add_word(count.get(), 1);
    }
    return true;
}

}  // namespace

Session_c::Session_c() {
    layoutText.reserve(kLayoutChars);
    // A store that cannot be allocated is recorded and not thrown; the credential handlers test
    // m_store before they use it.
    m_store.reset(new (std::nothrow) ClientSideCachedPassword_UNIX());
    if (!m_store) recordSituation(kStoreFlags, kStoreModule, kErrNoStore, static_cast<uint32_t>(errno));
}

Session_c::~Session_c() {
    layoutText.clear();
    // Only a window this component made is painted and destroyed, whatever the mode.
    if (window != nullptr) {
        if (SessionDisplayInformation* displays = SessionDisplayInformation::get())
            displays->destroyDesktopWindow(window);
        window = nullptr;
    }
    m_host.clear();
    m_store.reset();
    if (std::shared_ptr<ClientSessionMap::Map> map = ClientSessionMap::get()) {
        Synchronized guard(map->getLock());
        // The scan starts over after each removal instead of going on over a changed map. A
        // session entered under 5 and 9 takes three rounds: one removes the first number, one the
        // second, and the last finds nothing. Entries that hold another component are left alone.
        bool again = true;
        while (again) {
            again = false;
            TObjectMapKeys<int32_t, void*> keys(*map);
            for (int32_t number : keys) {
                void* value = nullptr;
                if (!map->find(number, value) || value != this) continue;
                void* listener = nullptr;
                // A failure here must not leave the map with a pointer to a destroyed component,
                // nor escape from the destructor.
                try {
                    removeSessionObject(number, listener);
                } catch (...) {
                }
                map->remove(number);
                logClientSessionLine("Removing session %d from client session map.\n", number);
                again = true;
                break;
            }
        }
    }
    // onSessionStart registers plain pointers to these processors as session objects, so the
    // removal above has to come before the processors go.
    Synchronized guard(m_processorLock);
    m_processors.clear();
}

void Session_c::recordSituation(uint32_t flags, uint32_t module, int situation, uint32_t detail) {
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    if (monitor) {
        monitor->respondToSituation(flags, module, situation, L"%u", detail);
        monitor->respondToSituation(true);
    }
}

// Prepares the parameters for this attempt and sends the connect request. Exceptions from either
// part are recorded in the monitor and become a false result, which
// SessionInstantiator::initializeSession turns into its own error. parameters is kept as a plain
// pointer and used by later handlers, so it has to stay alive while requests can still arrive.
bool Session_c::init(SessionParameters* parameters, const wchar_t* host, uint8_t compression,
                     uint8_t reconnectingAttempt) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool failed = false;
    try {
        reconnecting = reconnectingAttempt;
        m_parameters = parameters;
        m_status.fetch_and(~static_cast<uint64_t>(kStatusMessageShown));
        m_host = UTL_String(host != nullptr ? host : L"");
        if (m_parameters == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());

        const std::string line = narrowOf(m_parameters->commandLine);
        // The parameters outlive an attempt, so the capabilities are rebuilt from nothing and a
        // reconnection does not inherit bits from the attempt before.
        m_parameters->displayCapabilities = DisplayCapabilities();
        buildDisplayCapabilities(this, line, m_parameters->displayCapabilities);
        const OptionLine options(line);
        if (options.has("-nmc")) mcFlag = 0;
        if (options.has("-noscale")) scalingAllowed = 0;
        backingStoreFlag = (m_parameters->displayCapabilities.displayFlags & 0x1000) != 0 ? 1 : 0;
        if (compression) m_parameters->displayCapabilities.displayFlags |= 0x2000;

        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kConnectRequest);
        m_parameters->timeZone = TimeZoneInfo();
        m_parameters->timeZone.zoneId = getTimeZoneInfo(m_parameters->timeZone);
        m_parameters->timeZone.windowsZoneName = windowsZoneName(m_parameters->timeZone);
        const char* lang = std::getenv("LANG");
        const std::wstring locale = lang != nullptr ? UTL_String(lang).getWideChars() : L"en_US.UTF-8";
        m_parameters->firstLocale = locale;
        m_parameters->secondLocale = locale;

        CS_Version peer;
        if (!getRemoteClassVersion(peer))
            throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());
        // A peer of revision 0 gets the client record here, in version 1 and without a host key.
        // For later revisions the request goes out without it, and onClientInfo sends the record
        // when the host asks.
        if (peer.getRevision() <= 0)
            TqpWriteUtil::writeClientInfo(*request.getChannel().get(), *m_parameters, 1, nullptr);
        request.flush();
        request.end();
    } catch (const CS_Exception& e) {
        monitor = CS_RCPtr<CS_ProgramMonitor*>(e.record(10, kSessionModule, monitor).get());
        failed = true;
    } catch (...) {
        if (monitor) monitor->respondToSituation(9, kSessionModule, CS_ERR_UNKNOWN_EXCEPTION);
        failed = true;
    }
    if (failed && monitor) {
        monitor->respondToSituation(kFrameFlags, kSessionModule, 3019, L"%s", L"Session_c::init ()");
        monitor->flush();
    }
    return !failed;
}

int Session_c::waitForChannelProcessors(uint32_t timeoutMs) {
    // The lock is held through the waits, so onSessionStart cannot add a processor meanwhile. Each
    // processor gets the full timeoutMs; without processors the result is 0.
    Synchronized guard(m_processorLock);
    int result = 0;
    for (auto& entry : m_processors) result = entry.second->waitForClose(timeoutMs);
    return result;
}

void Session_c::processRequest(CS_InRequest& request) {
    m_status.fetch_and(~static_cast<uint64_t>(kStatusMessageShown));
    const CS_RequestId id = request.getRequestId();
    // Numbers 2 to 32 belong to this class except the seven listed, which go to the base class
    // along with everything outside the range: 19 is handled here, 21 is not.
    const bool own = (id >= 2 && id <= 32 && id != 3 && id != 4 && id != 11 && id != 17 && id != 21 &&
                      id != 22 && id != 23);
    if (!own) {
        CS_Component::processRequest(request);
        return;
    }
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    if (id == kClientPrinters) {
        onClientPrinters(request);
        try {
            request.end();
        } catch (...) {
        }
        return;
    }
    try {
        CS_Version peer;
        if (!getRemoteClassVersion(peer))
            throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());
        const int revision = peer.getRevision();
        CS_Channel& channel = *request.getChannel().get();
        switch (id) {
            case kCloseCode:
                onCloseCode(request, revision);
                // Returns instead of breaking: onCloseCode has ended the request and told the
                // listener, so another thread may already be taking the session down.
                return;
            case kSessionStart:
                onSessionStart(request, revision);
                break;
            case kStoreCredential:
                onStoreCredential(request);
                break;
            case kGetCredential:
                onGetCredential(request);
                break;
            case kClientInfo:
                onClientInfo(request, revision);
                break;
            case kDeleteCredential:
                onDeleteCredential(request);
                break;
            case kSendClientLogs:
                onSendClientLogs(request);
                break;
            case kConfigureLogging:
                onConfigureLogging(request);
                break;
            case 19:
                request.readString();
                break;
            case 20:
                channel.readBoolean();
                break;
            case 25:
                try {
                    request.readString();
                    request.readString();
                    request.readString();
                    const int32_t n = channel.readInt();
                    // Dropped a byte at a time, so a large count costs no memory.
                    for (int32_t i = 0; i < n; ++i) channel.readByte();
                } catch (...) {
                    log(kError, L"An error (%d) occurred while processing web app set branded image.", -1);
                }
                break;
            case 26:
                request.readString();
                request.readString();
                break;
            case kGetBrandToken:
                try {
                    // The request has to be ended before a reply is opened on it. The answer is an
                    // empty text.
                    request.end();
                    CS_OutRequest reply(request);
                    reply.getChannel()->writeUTF(L"");
                    reply.flush();
                    reply.end();
                } catch (...) {
                    log(kError, L"An error (%d) occurred while processing web app get brand token.", 3022);
                }
                break;
            case 30:
                try {
                    request.readString();
                } catch (...) {
                    log(kError, L"An error (%d) occurred while processing web app set brand token.", -1);
                }
                break;
            case 31:
                try {
                    request.readString();
                } catch (...) {
                    log(kError,
                        L"An error occurred while processing Session_c::onStartOpenIDConnectAuthentication.");
                }
                break;
            case 32:
                try {
                    channel.readBoolean();
                } catch (...) {
                    log(kError,
                        L"An error occurred while processing "
                        L"Session_c::onShowHideStartingSessionProgressMessage.");
                }
                break;
            default:
                break;
        }
    } catch (const CS_Exception& e) {
        e.record(10, kSessionModule, monitor);
    } catch (...) {
        if (monitor) monitor->respondToSituation(9, kSessionModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    // Several handlers have already ended the request to send a reply; whatever a second end
    // throws is dropped here.
    try {
        request.end();
    } catch (...) {
    }
}

// Takes the host's reason for ending the session, shows it where the table has a text for it,
// acknowledges it and then starts the local shutdown through the connection's listener. A failure
// while reading turns the acknowledgement byte to 0, but the shutdown still follows.
void Session_c::onCloseCode(CS_InRequest& request, int revision) {
    bool ok = true;
    int32_t code = 0;
    // Set before anything is read, so both bits stand even if the message breaks off.
    m_status.fetch_or(kStatusDropped | kStatusCloseCode);
    try {
        CS_Channel& channel = *request.getChannel().get();
        code = channel.readInt();
        if (revision >= 10) {
            bool present = false;
            std::wstring target = readOptional(request, &present);
            // An absent target keeps the stored name, while a present but empty one clears it, and
            // the next connection then uses the plain bridge class.
            if (present && m_parameters != nullptr) m_parameters->bridgeTargetName = target;
        }
        if (revision >= 12) channel.readInt();
        bool silent = false;
        // Code 108 with both stored numbers set, as when an earlier session is resumed, drops the
        // reconnection data. If flag 0x1 is unset, the code becomes 101 and no message is shown;
        // with the flag set, 108 goes on to the table. As reconnectId is now 0, the next
        // onClientInfo draws a new session key.
        if (code == 108 && m_parameters != nullptr && m_parameters->sessionNumber != 0 &&
            m_parameters->reconnectId != 0) {
            m_parameters->clearReconnectionData();
            m_parameters->sessionKey.assign(16, '\0');
            if ((m_parameters->sessionFlags & 0x1) == 0) {
                code = 101;
                silent = true;
            }
        }
        if (!silent) {
            if (code == 127) m_status.fetch_or(kStatusCode127);
            for (const CloseCode& entry : kCloseCodes) {
                if (entry.code != code) continue;
                if (entry.notDropped) m_status.fetch_and(~static_cast<uint64_t>(kStatusDropped));
                if (!reconnecting) {
                    char text[kCloseTextBytes] = {};
                    getLocalizedString(entry.key, text, sizeof text);
                    m_status.fetch_or(kStatusMessageShown);
                    showMessageBoxOnMainThread(nullptr, text, 16);
                }
                break;
            }
        }
        if (std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance())
            log->logCloseStatus(code);
    } catch (...) {
        ok = false;
    }
    try {
        request.end();
        CS_OutRequest reply(request);
        reply.getChannel()->writeByte(ok ? 1 : 0);
        reply.flush();
        reply.end();
    } catch (...) {
    }
    // Lies between the reply and the notification below, after which the waiting thread may take
    // the connection down.
    std::this_thread::sleep_for(std::chrono::milliseconds(veltrane::TimeScale::scaled(kCloseDelayMs)));
    if (CS_RCPtr<CS_Connection*> connection = connectionOf(*this)) {
        // Taking the listener off also returns it, so it can be told directly and is no longer
        // registered when the connection itself goes. If it is a SessionInstantiator, this sets
        // the signal that waitForClose waits for.
        if (CS_ConnectionListener* listener = connection->setConnectionListener(nullptr))
            listener->connectionClosed(connection);
    }
}

// Reads the session's numbers, enters the component in the session map and gives the session
// number its own channel processor. The fields grow with the revision: 0 sends the session number
// alone, while 8 sends flags, connection time, reconnectId and number, and gets a reply.
void Session_c::onSessionStart(CS_InRequest& request, int revision) {
    postMainThreadRequest(0, nullptr, nullptr, 0);
    CS_Channel& channel = *request.getChannel().get();
    // An id that the revision does not send keeps its stored value; flags fall back to 0.
    uint64_t serverId = m_parameters != nullptr ? m_parameters->serverId : 0;
    if (revision >= 11) serverId = static_cast<uint64_t>(readLong(channel));
    const int32_t flags = revision >= 8 ? channel.readInt() : 0;
    if (revision >= 4) {
        const int64_t connected = readLong(channel);
        if (std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance())
            log->logConnectionTime(connected);
    }
    int32_t reconnectId = m_parameters != nullptr ? m_parameters->reconnectId : 0;
    if (revision >= 1) reconnectId = channel.readInt();
    const int32_t number = channel.readInt();
    // Stored only after the last read, so a message that breaks off leaves these parameters as
    // they were.
    if (m_parameters != nullptr) {
        m_parameters->serverId = serverId;
        m_parameters->reconnectId = reconnectId;
    }
    if (std::shared_ptr<ClientSessionMap::Map> map = ClientSessionMap::get()) map->insert(number, this);
    if (m_parameters != nullptr) {
        m_parameters->sessionNumber = number;
        m_parameters->sessionFlags = static_cast<uint32_t>(flags);
    }

    bool served = false;
    {
        Synchronized guard(m_processorLock);
        // A repeated start for a number already served keeps its processor.
        served = m_processors.count(static_cast<unsigned long>(number)) != 0;
    }
    if (!served) {
        std::unique_ptr<CS_ChannelProcessorSDL> processor(new CS_ChannelProcessorSDL());
        if (!processor->start()) throw CS_Exception(CS_ERR_CREATE_FAILED, CS_RCPtr<CS_ProgramMonitor>());
        CS_RCPtr<CS_Connection*> connection = connectionOf(*this);
        CS_ConnectionListener* previous = nullptr;
        if (connection) {
            // setConnectionListener gives out the current listener only in exchange, so it is
            // taken off and put straight back. previous is needed to undo the attach if the
            // registration below fails.
            previous = connection->setConnectionListener(nullptr);
            connection->setConnectionListener(previous);
            processor->attach(connection);
        }
        if (!addSessionObject(number, static_cast<CS_ChannelListener*>(processor.get()))) {
            // The processor must leave the listener chain before it goes.
            if (connection) connection->setConnectionListener(previous);
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (monitor) monitor->respondToSituation(10, kSessionModule, kErrAddSessionObject);
            return;
        }
        // Ownership moves to the map last; until here a throw or return destroys the processor
        // with this scope.
        Synchronized guard(m_processorLock);
        m_processors[static_cast<unsigned long>(number)] = std::move(processor);
    }
    if (revision >= 8) {
        request.end();
        CS_OutRequest reply(request);
        reply.getChannel()->writeByte(1);
        reply.flush();
        reply.end();
    }
}

// Reads a length and that many bytes, hands them to the store and answers with the error code. A
// length of 0 or less reads no bytes and passes on a record that was not filled.
void Session_c::onStoreCredential(CS_InRequest& request) {
    CS_Channel& channel = *request.getChannel().get();
    const int32_t n = channel.readInt();
    uint32_t error = 0;
    if (n > kMaxCredentialBytes) {
        // Refused before anything is allocated; the rest of the message is skipped.
        recordSituation(kStoreFlags, kStoreModule, kErrStoreWrite, static_cast<uint32_t>(kErrStoreWrite));
        throw CS_Exception(kErrStoreWrite, CS_RCPtr<CS_ProgramMonitor>());
    }
    CachedCredential record;
    if (n > 0) {
        record.bytes = m_store ? m_store->allocateBuffer(static_cast<uint32_t>(n)) : nullptr;
        try {
            if (record.bytes != nullptr) {
                channel.readFully(record.bytes, 0, n);
                record.length = static_cast<uint32_t>(n);
            } else {
                // The bytes are still taken off the channel when no buffer could be had, so that
                // the next read starts at the right place.
                for (int32_t i = 0; i < n; ++i) channel.readByte();
            }
        } catch (...) {
            if (m_store) m_store->freeBuffer(record.bytes);
            throw;
        }
    }
    const bool written = m_store && m_store->write(this, &record, &error);
    if (!written || error != 0) recordSituation(kStoreFlags, kStoreModule, kErrStoreWrite, error);
    if (m_store) m_store->freeBuffer(record.bytes);
    request.end();
    CS_OutRequest reply(request);
    reply.getChannel()->writeInt(static_cast<int32_t>(error));
    reply.flush();
    reply.end();
}

// Answers with the length, the bytes if there are any, and the error code. A failed read is
// recorded here and the reply is still sent, so the host learns the code.
void Session_c::onGetCredential(CS_InRequest& request) {
    CachedCredential record;
    uint32_t error = 0;
    const bool read = m_store && m_store->read(this, &record, &error);
    if (!read) recordSituation(kStoreFlags, kStoreModule, kErrStoreRead, error);
    try {
        request.end();
        CS_OutRequest reply(request);
        CS_Channel& channel = *reply.getChannel().get();
        channel.writeInt(static_cast<int32_t>(record.length));
        if (record.length > 0) channel.write(record.bytes, static_cast<int32_t>(record.length));
        channel.writeInt(static_cast<int32_t>(error));
        reply.flush();
        reply.end();
    } catch (...) {
        if (m_store) m_store->freeBuffer(record.bytes);
        throw;
    }
    if (m_store) m_store->freeBuffer(record.bytes);
}

void Session_c::onDeleteCredential(CS_InRequest& request) {
    if (!m_store || !m_store->remove(this)) recordSituation(kStoreFlags, kStoreModule, kErrStoreRemove, 0);
    request.end();
    CS_OutRequest reply(request);
    reply.getChannel()->writeInt(0);
    reply.flush();
    reply.end();
}

// Works out imeMode from layoutText and tidies the text. An empty text gives -1, one beginning
// with EnhancedClientSideIME gives 2, other names give 0. ClientSideIME gives 1; with :on the
// suffix is cut and the result is also 1, with :off the text is cleared and the result is 0. A
// suffix such as =x clears the text and gives -1; :ox also gives -1 but keeps the text.
void Session_c::setKeyboardLayoutInfo(int32_t keyboardValue) {
    static const std::wstring kIme = L"ClientSideIME";
    int32_t mode = -1;
    if (layoutText.empty()) {
        mode = -1;
    } else if (layoutText.compare(0, kIme.size(), kIme) != 0) {
        mode = layoutText.compare(0, 21, L"EnhancedClientSideIME") == 0 ? 2 : 0;
    } else if (layoutText == kIme) {
        mode = 1;
    } else if (layoutText.size() >= kIme.size() + 3 && layoutText[kIme.size()] == L':' &&
               (layoutText[kIme.size() + 1] == L'o' || layoutText[kIme.size() + 1] == L'O')) {
        const wchar_t c = layoutText[kIme.size() + 2];
        if (c == L'F' || c == L'f') {
            layoutText.clear();
            mode = 0;
        } else if (c == L'N' || c == L'n') {
            layoutText = kIme;
            mode = 1;
        } else {
            mode = -1;
        }
    } else {
        layoutText.clear();
        mode = -1;
    }
    // keyboardValue can refine only mode 1: ClientSideIME with 3 ends as 3, while
    // EnhancedClientSideIME stays 2 whatever the host sends.
    if (mode == 1 && (keyboardValue == 2 || keyboardValue == 3)) mode = keyboardValue;
    imeMode = mode;
}

// Answers the host's request for the client record. The fields are read in wire order: modulus,
// exponent, keyboard value and bridge target, the last two only from certain versions on. The
// version and the host key are judged before the request is ended and the reply opened, so a
// refusal sends no record.
void Session_c::onClientInfo(CS_InRequest& request, int revision) {
    if (m_parameters == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, CS_RCPtr<CS_ProgramMonitor>());
    CS_Channel& channel = *request.getChannel().get();
    channel.readInt();
    const int32_t version = channel.readInt();
    // Looked up once and then kept in the parameters. A failure leaves the name absent and adds a
    // message, but the handling goes on.
    if (!m_parameters->computerName && version >= 7) {
        try {
            m_parameters->computerName.reset(new std::wstring(UTL_String::getHostName().getWideChars()));
        } catch (...) {
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (monitor)
                monitor->message(0x40000002u, 0x82000000u, L"Failed to get name of client computer.");
        }
    }
    // A reconnection has a reconnectId and must present the same key as before, so a new one is
    // drawn only when the id is 0.
    if (m_parameters->reconnectId == 0) {
        uint8_t key[16];
        if (RAND_bytes(key, sizeof key) != 1)
            throw CS_Exception(CS_ERR_CREATE_FAILED, CS_RCPtr<CS_ProgramMonitor>());
        // A first byte of at least 1 keeps the key, read as a big-endian number, at 2^120 or
        // above, so acceptableHostKey does not refuse a new key for being 0 or 1.
        if (key[0] == 0) key[0] = 1;
        m_parameters->sessionKey.assign(reinterpret_cast<const char*>(key), sizeof key);
    }
    std::vector<uint8_t> parts[2];
    for (std::vector<uint8_t>& part : parts) {
        const int32_t length = channel.readInt();
        // Tested before the resize, where -1 would turn into an enormous size_t.
        if (length < 0 || length > kMaxModulusBytes)
            throw CS_Exception(CS_ERR_BAD_RECORD_LENGTH, length, CS_RCPtr<CS_ProgramMonitor>());
        part.resize(static_cast<size_t>(length));
        if (length > 0) channel.readFully(part.data(), 0, length);
    }
    if (version >= 4)
        setKeyboardLayoutInfo(revision >= 13 ? channel.readInt() : (channel.readBoolean() ? 1 : 0));
    if (revision >= 9) {
        bool present = false;
        std::wstring target = readOptional(request, &present);
        // Fills only an empty name; onCloseCode, in contrast, replaces a stored one.
        if (present && m_parameters->bridgeTargetName.empty()) m_parameters->bridgeTargetName = target;
    }
    if (version < 1 || version > 9)
        throw CS_Exception(TqpWriteUtil::kErrBadVersion, CS_RCPtr<CS_ProgramMonitor>());
    if (!acceptableHostKey(parts[0], parts[1], m_parameters->sessionKey))
        throw CS_Exception(CS_ERR_BAD_RECORD_LENGTH, CS_RCPtr<CS_ProgramMonitor>());
    RSAPublicKey hostKey(parts[0].data(), static_cast<int32_t>(parts[0].size()), parts[1].data(),
                         static_cast<int32_t>(parts[1].size()));
    request.end();
    CS_OutRequest reply(request);
    TqpWriteUtil::writeClientInfo(*reply.getChannel().get(), *m_parameters, version, &hostKey);
    reply.flush();
    reply.end();
}

void Session_c::onClientPrinters(CS_InRequest& request) {
    if (!CS_ProgramMonitor::init(0xffffu, 0xffffffffu)) return;
    CS_RCPtr<CS_ProgramMonitor*> monitor(CS_ProgramMonitor::getProcessMonitor().get());
    try {
        CS_Version peer;
        // Recorded as an unexpected failure, as a missing peer is no framework error here.
        if (!getRemoteClassVersion(peer)) throw std::runtime_error("no peer version");
        // Gathered before the request is ended, so a failure here leaves no half-written reply.
        ClientPrintingEnvironment environment;
        GetPrintingEnvironment(&environment, PrinterSourceRegistry::get());
        request.end();
        CS_OutRequest reply(request);
        TqpWriteUtil::WriteClientPrinterData(*reply.getChannel().get(), &environment);
        reply.flush();
        reply.end();
        return;
    } catch (const CS_Exception& e) {
        monitor = CS_RCPtr<CS_ProgramMonitor*>(e.record(10, kLogModule, monitor).get());
    } catch (...) {
        if (monitor) monitor->respondToSituation(10, kLogModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    if (monitor) {
        monitor->message(kFrameFlags, kLogModule, L"Stack Trace: Session_c::onGetClientPrinterData()");
        monitor->flush();
    }
}

void Session_c::onSendClientLogs(CS_InRequest& request) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        transferClientLogs(request);
        return;
    } catch (const CS_Exception& e) {
        monitor = CS_RCPtr<CS_ProgramMonitor*>(e.record(kStoreFlags, kLogModule, monitor).get());
    } catch (...) {
        if (monitor) monitor->respondToSituation(0x4000000cu, kLogModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    if (monitor) {
        monitor->message(0x40000010u, kLogModule, L"Stack Trace: Session_c::onTransferClientLogs");
        monitor->flush();
    }
}

// The reply is a count and then one entry per key: a 0 byte for a file that cannot be sent, or a 1
// byte, the name, the length and the content. Two files of which the second cannot be read give 2,
// 1, name, length, bytes, 0.
void Session_c::transferClientLogs(CS_InRequest& request) {
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    request.end();
    CS_OutRequest reply(request);
    CS_Channel& channel = *reply.getChannel().get();
    ClientLogManager::TransferMap* map = log ? log->getFileNamesForTransfer() : nullptr;
    if (map == nullptr) {
        channel.writeInt(0);
    } else {
        try {
            channel.writeInt(static_cast<int32_t>(map->size()));
            TObjectMapKeys<unsigned long, void*> keys(*map);
            for (unsigned long key : keys) {
                void* value = nullptr;
                if (!map->find(key, value) || value == nullptr) {
                    channel.writeByte(0);
                    continue;
                }
                auto* record = static_cast<ClientLogTransferRecord*>(value);
                std::ifstream file(record->fullPath.getChars(), std::ios::binary);
                std::vector<char> bytes;
                bool whole = false;
                if (file) {
                    // The whole file is read before anything about it is written, as the length
                    // precedes the content and a failed read must still be able to send 0.
                    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
                    whole = !file.bad() && !bytes.empty();
                }
                // The length travels as a signed 32-bit int, so 0x7FFFFFFF is the largest size
                // that fits. An empty file counts as unreadable.
                if (!whole || bytes.size() > 0x7FFFFFFFu) {
                    // EIO stands in when errno is 0, so a failed entry does not carry error 0.
                    record->error = errno != 0 ? errno : EIO;
                    channel.writeByte(0);
                    continue;
                }
                record->sent = 1;
                channel.writeByte(1);
                channel.writeUTF(record->fileName.getWideChars());
                channel.writeInt(static_cast<int32_t>(bytes.size()));
                channel.write(reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<int32_t>(bytes.size()));
            }
        } catch (...) {
            log->releaseTransferMap(map);
            throw;
        }
    }
    reply.flush();
    reply.end();
    if (map != nullptr) log->releaseTransferMap(map);
}

// Reads user, host and number, acknowledges them and then sets up logging, so the 1 in the reply
// says that the request was read, not that logging works.
void Session_c::onConfigureLogging(CS_InRequest& request) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        bool hasUser = false, hasHost = false;
        const std::wstring user = readOptional(request, &hasUser);
        const std::wstring host = readOptional(request, &hasHost);
        const int32_t number = request.getChannel()->readInt();
        request.end();
        {
            CS_OutRequest reply(request);
            reply.getChannel()->writeByte(1);
            reply.flush();
            reply.end();
        }
        std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
        if (!log || log->configureLoggingEnvironment(hasHost ? host.c_str() : nullptr,
                                                     hasUser ? user.c_str() : nullptr, number))
            return;
        // log still holds a reference, so the manager object lives on until this block is left.
        ClientLogManager::terminate();
        if (monitor) monitor->respondToSituation(kStoreFlags, kLogModule, kErrConfigureLogging);
    } catch (const CS_Exception& e) {
        monitor = CS_RCPtr<CS_ProgramMonitor*>(e.record(10, kLogModule, monitor).get());
    } catch (...) {
        if (monitor) monitor->respondToSituation(10, kLogModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    if (monitor) {
        monitor->message(kFrameFlags, kLogModule, L"Stack Trace: Session_c::onConfigureClientLogging");
        monitor->flush();
    }
}

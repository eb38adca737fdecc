/*
 * Runs one client session from command line to end and reconnects when the link drops. Setup must
 * come first: it files a session instantiator under a number in a process-wide map and reads hosts
 * and limits into the object. The run then drives a state loop that finds the instantiator by that
 * number, calls it for one host at a time and decides from the returned status bits whether to
 * retry, move on, ask the user or stop. Host names are pointers into one buffer, overwritten by a
 * new split. The map changes under one mutex.
 */
#include "scThread.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <thread>

#include "CS_ComponentServer.h"
#include "ClientStartup.h"
#include "CommandLine.h"
#include "ConnectionMACSDL.h"
#include "ConnectionUi.h"
#include "SessionInstantiator.h"
#include "TimeScale.h"
#include "ZEpbr.h"

namespace {

constexpr uint64_t kStatusTerminated = 4;
// Any of these bits in a run's status ends the loop at once. 0x1e4 is 0x100 + 0x80 + 0x40 + 0x20 +
// 0x04, so kStatusTerminated is among them, while the dropped and message-shown bits are not.
constexpr uint64_t kStatusEnds = 0x1e4;
constexpr uint64_t kStatusDropped = 0x01;
constexpr uint64_t kStatusMessageShown = 0x02;
constexpr int kProductFamily = 2;
constexpr int kFullProductName = 29;
constexpr size_t kMaxMessage = 2047;
constexpr size_t kMaxInsert = 255;
constexpr size_t kMaxTitle = 255;
constexpr size_t kLocalizedLimit = 500;

std::mutex& mapMutex() {
    static std::mutex m;
    return m;
}

std::unique_ptr<scThread::InstantiatorMap>& mapSlot() {
    // The slot is allocated once and never freed, so it stays usable while static objects are
    // destroyed at exit; the map inside is still dropped when the destructor finds it empty.
    static auto* slot = new std::unique_ptr<scThread::InstantiatorMap>();
    return *slot;
}

// createSessionInstantiator raises it before use while holding mapMutex(), so the first number is
// 1 and 0 can mean that no instantiator was made.
int32_t& instantiatorCounter() {
    static int32_t counter = 0;
    return counter;
}

std::wstring toWide(const std::string& text) {
    std::mbstate_t state{};
    const char* source = text.c_str();
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) {
        // Not valid in the process's character set: byte by byte.
        std::wstring wide;
        for (unsigned char c : text) wide += static_cast<wchar_t>(c);
        return wide;
    }
    std::wstring wide(length, L'\0');
    // Both the pointer and the conversion state start afresh for the second pass. It writes
    // exactly length characters and no terminator, which the string already has.
    source = text.c_str();
    state = std::mbstate_t{};
    std::mbsrtowcs(&wide[0], &source, length, &state);
    return wide;
}

const char* branderString(int index) {
    ZEpbr* brander = ZEpbr::peekInstance();
    return brander != nullptr ? brander->getString(index) : nullptr;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char buffer[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void deleteInstantiator(void* entry) { delete static_cast<SessionInstantiator*>(entry); }

}  // namespace

// Counts the separators to tell the forms apart. "host:80" has one and is cut there; "[::1]:80"
// has three, so the cursor moves past the bracket, "]" becomes the terminator and the rest gives
// 80; "::1" has two and no bracket, so it stays whole with defaultPort. The text is changed in
// place, and the caller's pointer may move.
int32_t parseHostPort(char*& cursor, int32_t defaultPort, char separator) {
    if (cursor == nullptr || *cursor == '\0' || separator == '\0') return defaultPort;
    size_t separators = 0;
    for (const char* p = cursor; *p != '\0'; ++p) separators += *p == separator;
    char* portText = nullptr;
    if (separators <= 1) {
        char* at = std::strchr(cursor, separator);
        if (at != nullptr) {
            *at = '\0';
            portText = at + 1;
        }
    } else {
        if (*cursor != '[') return defaultPort;  // a bare IPv6 address stays whole
        ++cursor;
        char* close = std::strchr(cursor, ']');
        if (close == nullptr) return defaultPort;
        *close = '\0';
        portText = close + 1;
        if (*portText == separator) ++portText;
    }
    if (portText == nullptr || *portText == '\0') return defaultPort;
    const int32_t port = CommandLine::readNumber(portText);
    return port > 0 ? port : defaultPort;
}

scThread::scThread() = default;

scThread::~scThread() {
    ClientStartup::unregisterClientClasses();
    clearHostMap();
    m_hostMap.reset();
    {
        std::lock_guard<std::mutex> lock(mapMutex());
        if (InstantiatorMap* map = mapSlot().get()) {
            void* entry = nullptr;
            // releaseResources may have taken the entry already without clearing the number, so
            // the delete hangs on remove reporting that it handed one over.
            if (m_instantiatorNumber != 0 &&
                map->remove(static_cast<unsigned long>(m_instantiatorNumber), entry))
                deleteInstantiator(entry);
            if (map->isEmpty()) mapSlot().reset();
        }
    }
    m_dialog.reset();
}

scThread::InstantiatorMap* scThread::instantiatorMap() {
    std::lock_guard<std::mutex> lock(mapMutex());
    return mapSlot().get();
}

// Call it before run(): the loop needs the instantiator's number and the parsed hosts. argv is
// kept as a pointer, so the array must stay valid as long as the loop uses it.
bool scThread::setArgs(int argc, const char* const* argv) {
    m_argc = argc;
    m_argv = argv;
    CS_ComponentServer::startup(0, 0);
    createSessionInstantiator();
    parseCommandLine();
    return true;
}

void scThread::createSessionInstantiator() {
    SessionInstantiator* made = nullptr;
    // A failed construction is not reported here. The null goes into the map under its number, and
    // connectLoop later finds it and ends with the terminated status.
    try {
        made = new SessionInstantiator();
    } catch (...) {
        made = nullptr;
    }
    std::lock_guard<std::mutex> lock(mapMutex());
    if (!mapSlot()) mapSlot().reset(new InstantiatorMap());
    const int32_t number = ++instantiatorCounter();
    mapSlot()->insert(static_cast<unsigned long>(number), made);
    m_instantiatorNumber = number;
}

void scThread::parseCommandLine() {
    // A write to a connection closed by the peer would otherwise raise SIGPIPE and kill the
    // process; ignored, it fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    const CommandLine line = CommandLine::parse(m_argc, m_argv);
    m_parameters.hostList = line.hostList;
    m_defaultPort = line.defaultPort;
    m_compression = line.compression;
    m_reconnectLimit = line.reconnectLimit;
    m_connectRetryLimit = line.connectRetryLimit;

    ClientStartup::startClientComponents(m_argc, m_argv);
    ClientStartup::registerClientClasses();

    m_parameters.commandLine = toWide(line.rebuilt);
    m_parameters.clientVersion[0] = 6;
    m_parameters.clientVersion[1] = 2;
    m_parameters.clientVersion[2] = 3;
    m_parameters.clientVersion[3] = 32554;
    m_parameters.sessionNumber = line.sessionNumber;
    m_parameters.serverId = line.serverId;

    std::wstring value;
    if (CommandLine::findValue(m_parameters.commandLine, L" -authority ", value)) {
        if (value.size() > SessionParameters::kMaxAuthority) value.resize(SessionParameters::kMaxAuthority);
        m_parameters.authority = value;
    }
    if (CommandLine::findValue(m_parameters.commandLine, L" -credentials ", value)) {
        m_parameters.credentials.reset(new std::wstring(value));
    }
}

// Runs the loop once and leaves its flag argument alone. postQuit comes after the loop, so the
// main loop is told to end only when the session is over; the caller gets the low 32 bits of the
// status.
uint32_t scThread::run(bool&) {
    m_status = 0;
    m_status = connectLoop();
    ConnectionUi::current().postQuit();
    stop(0);
    return static_cast<uint32_t>(m_status);
}

void scThread::releaseResources() {
    std::lock_guard<std::mutex> lock(mapMutex());
    if (InstantiatorMap* map = mapSlot().get()) {
        void* entry = nullptr;
        if (map->remove(static_cast<unsigned long>(m_instantiatorNumber), entry)) deleteInstantiator(entry);
    }
}

// Only prints the reason; nothing stops here. Each caller sets kStatusTerminated and returns by
// itself. The flush puts the line out even when output is buffered and the process ends soon
// after.
void scThread::terminate(const char* reason) {
    std::printf("Terminating session because %s\n", reason);
    std::fflush(stdout);
}

void scThread::pauseBeforeRetry() {
    std::this_thread::sleep_for(std::chrono::milliseconds(veltrane::TimeScale::scaled(kRetryPauseMs)));
}

void scThread::clearHostMap() {
    if (!m_hostMap) return;
    TObjectMapKeys<unsigned long, void*> keys(*m_hostMap);
    unsigned long key = 0;
    while (keys.next(key)) {
        void* record = nullptr;
        if (m_hostMap->remove(key, record)) delete static_cast<HostRecord*>(record);
    }
}

// Splits a private copy of the list because parsing writes terminators into it. "a:1;;b" gives
// record 0 with host a and port 1 and record 1 with host b and the default port; the empty piece
// gets no key. m_currentHost points into the overwritten buffer, so callers follow up with
// nextHost().
bool scThread::collectHosts() {
    std::snprintf(m_hostListCopy, sizeof m_hostListCopy, "%s", m_parameters.hostList.c_str());
    if (m_hostMap) {
        clearHostMap();
    } else {
        m_hostMap.reset(new (std::nothrow) HostMap());
        if (!m_hostMap) return false;
    }
    m_nextHostIndex = 0;
    unsigned long key = 0;
    auto add = [&](char* entry) {
        HostRecord* record = new HostRecord{0, nullptr};
        // The port is parsed first, since this moves entry past a leading bracket and ends the
        // host text; only then may entry be stored.
        record->port = parseHostPort(entry, m_defaultPort, ':');
        record->host = entry;
        m_hostMap->insert(key++, record);
    };
    m_severalHosts = std::strchr(m_hostListCopy, ';') != nullptr ? 1 : 0;
    if (m_severalHosts) {
        char* rest = m_hostListCopy;
        while (rest != nullptr) {
            char* end = std::strchr(rest, ';');
            if (end != nullptr) *end = '\0';
            if (*rest != '\0') add(rest);
            rest = end != nullptr ? end + 1 : nullptr;
        }
    } else {
        // Even an empty list gets one record, with an empty host and the default port; connectLoop
        // then reports kNoHost.
        add(m_hostListCopy);
    }
    return true;
}

// Keys run from 0 without gaps, so the first miss is the end of the list. The index then stays
// put, and later calls keep answering null until collectHosts() sets it back to 0.
bool scThread::nextHost(int32_t& port, const char*& host) {
    void* entry = nullptr;
    if (!m_hostMap || !m_hostMap->find(static_cast<unsigned long>(m_nextHostIndex), entry) ||
        entry == nullptr) {
        host = nullptr;
        port = 491;
        return false;
    }
    ++m_nextHostIndex;
    const HostRecord* record = static_cast<const HostRecord*>(entry);
    host = record->host;
    port = record->port;
    return true;
}

const char* scThread::resourceKey(int32_t messageId) {
    switch (messageId) {
        case kBroken1:
            return "IDS_CONNECTION_BROKEN_1";
        case kBroken2:
            return "IDS_CONNECTION_BROKEN_2";
        case kFailed:
            return "IDS_CONNECTION_FAILED";
        case kFailedMulti:
            return "IDS_CONNECTION_FAILED_MULTI";
        case kSslUnsupported:
            return "IDS_CONNECTION_SSL_UNSUPPORTED";
        case kContact:
            return "IDS_CONTACT";
        case kTitleFormat:
            return "IDS_HOST_MSG2";
        case kQueryReconnect1:
            return "IDS_QUERY_TRY_TO_RECONNECT_1";
        case kQueryReconnect2:
            return "IDS_QUERY_TRY_TO_RECONNECT_2";
        case kServerAddress:
            return "IDS_SERVER_ADDR";
        case kNotResponding:
            return "IDS_SERVER_NR";
        case kNoHost:
            return "IDS_SERVER_SPCFR_MISSING";
        case kVersionMismatch:
            return "IDS_VER_MISMATCH";
        default:
            return nullptr;
    }
}

void scThread::loadResourceText(int32_t messageId, char* buffer, size_t size) {
    if (buffer == nullptr || size < 2) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return;
    }
    // Cleared first, so an id without a key, such as 0, leaves an empty string instead of old
    // bytes.
    buffer[0] = '\0';
    const char* key = resourceKey(messageId);
    if (key == nullptr) return;
    const std::string text = ConnectionUi::current().getLocalizedString(key, kLocalizedLimit);
    std::snprintf(buffer, size, "%s", text.c_str());
}

// The shown bit in status is cleared on entry and set only after the box, so a suppressed message
// leaves it clear.
int scThread::showConnectionError(int32_t messageId, int32_t insertId, int32_t flags, const char* host,
                                  int32_t port, uint64_t& status) {
    status &= ~kStatusMessageShown;
    const char* product = branderString(kFullProductName);
    if (product == nullptr || *product == '\0') product = " ";
    char titleFormat[kMaxTitle + 1];
    loadResourceText(kTitleFormat, titleFormat, sizeof titleFormat);
    std::string title;
    // A text of exactly one space stands for nothing to show: here it gives a blank title, and
    // below it suppresses the whole box.
    if (std::strcmp(titleFormat, " ") == 0) {
        title = " ";
    } else {
        char buffer[kMaxTitle + 1];
        // The format comes from the application's own resources.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        std::snprintf(buffer, sizeof buffer, titleFormat, product);
        title = buffer;
    }
    char format[kMaxMessage + 1];
    loadResourceText(messageId, format, sizeof format);
    char insert[kMaxInsert + 1];
    loadResourceText(insertId, insert, sizeof insert);
    // A suppressed message is answered as if agreed to: yes when the flags carry 0x4, OK
    // otherwise.
    if (std::strcmp(format, " ") == 0) return (flags & 0x4) != 0 ? ConnectionUi::kYes : ConnectionUi::kOk;

    const char* h = host != nullptr ? host : "";
    std::string message;
    // The arguments must match the conversions in each text in type and order: host and insert,
    // host, port and insert, or insert alone. A mismatch is undefined behaviour in vsnprintf. The
    // default branch copies the text without formatting.
    switch (messageId) {
        case kBroken1:
        case kBroken2:
        case kFailed:
            message = formatted(format, h, insert);
            break;
        case kNotResponding:
            message = formatted(format, h, port, insert);
            break;
        case kFailedMulti:
        case kSslUnsupported:
        case kNoHost:
        case kVersionMismatch:
            message = formatted(format, insert);
            break;
        default:
            message = format;
            break;
    }
#pragma GCC diagnostic pop
    const int answer = ConnectionUi::current().showMessageBox(title, message, flags);
    status |= kStatusMessageShown;
    return answer;
}

void scThread::showReconnectBox(const std::string& text) {
    ConnectionUi::current().showReconnectBox(true, text, &m_reconnectCount, m_reconnectLimit);
}

void scThread::closeReconnectBox() {
    ConnectionUi::current().showReconnectBox(false, std::string(), nullptr, 0);
}

// Each step names the next one in step, and continue restarts the for loop. HostCheck connects; a
// drop leads to Reconnect, which picks a host, and Count, which limits and spaces the attempts.
// Error shows the failure, gets a new host or the user's consent, and returns to HostCheck. With a
// reconnect limit of 0, the first drop turns on ask mode, which stays on: the loop then keeps to
// the current host and asks before it goes on.
uint64_t scThread::connectLoop() {
    if (!collectHosts()) {
        terminate("no hosts were collected.");
        m_status = kStatusTerminated;
        return kStatusTerminated;
    }
    nextHost(m_currentPort, m_currentHost);

    enum class Step { HostCheck, Reconnect, Count, Error };
    Step step = Step::HostCheck;
    for (;;) {
        switch (step) {
            case Step::HostCheck: {
                if (!m_askMode) {
                    if (m_severalHosts) {
                        if (m_currentHost == nullptr) {
                            m_messageId = kFailedMulti;
                            m_insertId = kContact;
                            step = Step::Error;
                            continue;
                        }
                        // An entry such as ":80" parses to an empty host; it is skipped here.
                        if (*m_currentHost == '\0') {
                            nextHost(m_currentPort, m_currentHost);
                            continue;
                        }
                    } else if (m_currentHost == nullptr || *m_currentHost == '\0') {
                        m_messageId = kNoHost;
                        m_insertId = kContact;
                        step = Step::Error;
                        continue;
                    }
                }
                SessionInstantiator* instantiator = nullptr;
                {
                    // The lock covers only the lookup; run() is called without it, so that other
                    // threads can reach the map during the attempt.
                    std::lock_guard<std::mutex> lock(mapMutex());
                    InstantiatorMap* map = mapSlot().get();
                    if (map == nullptr) {
                        terminate("the map is missing.");
                        m_status = kStatusTerminated;
                        return kStatusTerminated;
                    }
                    void* entry = nullptr;
                    if (!map->find(static_cast<unsigned long>(m_instantiatorNumber), entry) ||
                        entry == nullptr) {
                        terminate("the session instantiator is not in the map.");
                        m_status = kStatusTerminated;
                        return kStatusTerminated;
                    }
                    instantiator = static_cast<SessionInstantiator*>(entry);
                }
                ++m_connectAttempts;
                const uint8_t reconnecting = m_severalHosts || m_reconnectCount.load() > 0 ? 1 : 0;
                m_status = instantiator->run(m_currentHost, m_currentPort, m_compression, m_argc, m_argv,
                                             &m_parameters, reconnecting, 0xFFFFFFFFu);
                if ((m_status & kStatusEnds) != 0) return m_status;
                m_boxFlags = ConnectionUi::kErrorBox;
                if ((m_status & kStatusDropped) != 0) {
                    m_connectedOnce = 1;
                    if (m_reconnectLimit != 0) {
                        m_reconnectCount.store(0);
                    } else {
                        m_askMode = 1;
                        m_severalHosts = 0;
                    }
                    step = Step::Reconnect;
                    continue;
                }
                // A failed attempt after an established session belongs to the reconnect, not to
                // the first-connect retries below.
                if (m_connectedOnce) {
                    step = Step::Reconnect;
                    continue;
                }
                // With a limit of 3, attempts 1 and 2 pause and try the same host again and the
                // third falls through; with 1 there is no retry. Both sides are unsigned, so a
                // limit of -1 becomes 4294967295.
                if (static_cast<uint32_t>(m_connectAttempts) < static_cast<uint32_t>(m_connectRetryLimit)) {
                    pauseBeforeRetry();
                    continue;
                }
                if (m_severalHosts) {
                    // After the last host this leaves m_currentHost null, which the next HostCheck
                    // turns into kFailedMulti.
                    nextHost(m_currentPort, m_currentHost);
                    m_connectAttempts = 0;
                    continue;
                }
                m_dialogShown = 0;
                // m_currentHost points into m_hostListCopy, so the message can still name the host
                // after the list is cleared.
                m_parameters.hostList.clear();
                CS_ComponentServer* server = CS_ComponentServer::getInstance();
                const int32_t lastError = server != nullptr ? server->getLastError() : 0;
                switch (server != nullptr ? lastError : -1) {
                    case 23:
                        m_messageId = kVersionMismatch;
                        m_insertId = kContact;
                        break;
                    case 25:
                        m_messageId = kNotResponding;
                        m_insertId = kContact;
                        break;
                    case 30:
                        m_messageId = kSslUnsupported;
                        m_insertId = kContact;
                        break;
                    default:
                        m_messageId = kFailed;
                        m_insertId = kServerAddress;
                        break;
                }
                step = Step::Error;
                continue;
            }
            case Step::Reconnect: {
                if (m_reconnectLimit == 0) {
                    m_messageId = kBroken1;
                    m_insertId = kQueryReconnect1;
                    m_boxFlags = ConnectionUi::kYesNoBox;
                    step = Step::Error;
                    continue;
                }
                // Each host is tried without touching the count; only a finished pass over the
                // list reaches Count. With a;b;c and a drop on b, c is tried next, then the list
                // starts over at a as reconnect 1.
                if (m_severalHosts) {
                    m_parameters.bridgeTargetName.clear();
                    if (nextHost(m_currentPort, m_currentHost)) {
                        step = Step::HostCheck;
                        continue;
                    }
                    if (!collectHosts()) {
                        terminate("no hosts were specified.");
                        m_status = kStatusTerminated;
                        return kStatusTerminated;
                    }
                    nextHost(m_currentPort, m_currentHost);
                }
                step = Step::Count;
                continue;
            }
            case Step::Count: {
                const char* host = m_currentHost != nullptr ? m_currentHost : "";
                if (m_reconnectCount.load() == 0) {
                    showReconnectBox(std::string("The connection to ") + host +
                                     " was dropped. Trying to reconnect...");
                }
                const int32_t count = ++m_reconnectCount;
                // With a limit of 5, reconnect 1 runs at once, 2 to 5 each wait first, and at 6
                // the user is asked.
                if (static_cast<uint32_t>(count) <= static_cast<uint32_t>(m_reconnectLimit)) {
                    if (count > 1) pauseBeforeRetry();
                    step = Step::HostCheck;
                    continue;
                }
                closeReconnectBox();
                std::string title = "Connection Dropped";
                if (ZEpbr::peekInstance() != nullptr) {
                    const char* family = branderString(kProductFamily);
                    const char* full = branderString(kFullProductName);
                    title =
                        std::string(family != nullptr ? family : "") + " " + (full != nullptr ? full : "");
                }
                m_boxResult = ConnectionUi::current().showMessageBox(
                    title, std::string("Failed to reconnect to ") + host + ". Continue trying?",
                    ConnectionUi::kYesNoBox);
                if (m_boxResult != ConnectionUi::kYes) return m_status;
                // The attempt that follows at once counts as number 1, so a new round has as many
                // attempts as the first; 0 would add one and open the box a second time.
                m_reconnectCount.store(1);
                showReconnectBox(std::string("Trying to reconnect to ") + host + "...");
                step = Step::HostCheck;
                continue;
            }
            case Step::Error: {
                // The answer used when no box is shown: after an established session it is yes, so
                // ask mode goes on to reconnect.
                int result = m_connectedOnce ? ConnectionUi::kYes : ConnectionUi::kOk;
                // No box if the run already showed one, and none for a missing host before the
                // dialog was up: a start without a host goes straight to the dialog, and only an
                // empty entry typed there is reported.
                if ((m_status & kStatusMessageShown) == 0 && !(m_messageId == kNoHost && !m_dialogShown)) {
                    const char* host = m_currentHost;
                    if (host == nullptr && !m_severalHosts) host = m_parameters.hostList.c_str();
                    result = showConnectionError(m_messageId, m_insertId, m_boxFlags, host, m_currentPort,
                                                 m_status);
                }
                m_boxResult = result;
                if (m_askMode) {
                    // kBroken1 was itself the question. After another failure the box above only
                    // informed, so the user is asked now with kBroken2.
                    if (m_messageId != kBroken1) {
                        const char* host = m_currentHost != nullptr ? m_currentHost : "";
                        m_boxResult = showConnectionError(kBroken2, kQueryReconnect2, ConnectionUi::kYesNoBox,
                                                          host, m_currentPort, m_status);
                    }
                    if (m_boxResult != ConnectionUi::kYes) {
                        terminate("the user chose not to reconnect.");
                        m_status = kStatusTerminated;
                        closeReconnectBox();
                        return kStatusTerminated;
                    }
                    m_parameters.authority.clear();
                } else {
                    m_dialogShown = 0;
                    if (!m_dialog) m_dialog.reset(new (std::nothrow) ConnectionMACSDL());
                    if (!m_dialog) {
                        closeReconnectBox();
                        return m_status;
                    }
                    m_dialog->prepare(m_argv);
                    m_dialog->show();
                    m_dialogShown = 1;
                    std::string typed = m_dialog->getHost();
                    if (typed.size() > SessionParameters::kMaxHostList)
                        typed.resize(SessionParameters::kMaxHostList);
                    m_parameters.hostList = typed;
                    // Cancel has already told the program to quit: stop here.
                    if (!m_dialog->isAccepted()) {
                        m_status = kStatusTerminated;
                        return kStatusTerminated;
                    }
                }
                m_messageId = kFailed;
                m_insertId = 0;
                m_boxFlags = ConnectionUi::kErrorBox;
                // An empty host brings HostCheck back to Error without a run, so an old shown bit
                // would hide that message.
                m_status = 0;
                m_connectedOnce = 0;
                m_connectAttempts = 0;
                // In ask mode the list may have been cleared after a failed attempt; the current
                // host and port are kept and tried again.
                if (!m_askMode) {
                    if (!collectHosts()) {
                        terminate("no hosts were collected.");
                        m_status = kStatusTerminated;
                        return kStatusTerminated;
                    }
                    nextHost(m_currentPort, m_currentHost);
                }
                step = Step::HostCheck;
                continue;
            }
        }
    }
}

/*
 * Speaks the client's side of the display protocol: it describes monitors, host name and keyboard
 * to the host and sends input, timing and bandwidth requests. The component is bound to a session
 * state and its object tables, and lets go of them in unbind(), which both releaseLocal and the
 * destructor use. Requests of its own run from beginOwnRequest to endOwnRequest, while answers use
 * the channel they are given. A ring of recent requests is logged when something goes wrong.
 */
#include "DisplayClient.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "DisplayClock.h"
#include "DisplayInformation.h"
#include "DisplayObjectTables.h"
#include "DisplaySessionAccess.h"
#include "DisplayStateRegistry.h"
#include "KeyboardUNIX.h"
#include "SessionDisplayState.h"
#include "UTL_Exception.h"
#include "UTL_String.h"
#include "ZV_InetAddress.h"

namespace {

// Never derived from an address: a running number per component.
std::atomic<uint32_t> g_nextSenderTag{1};

constexpr uint32_t kMonitorFlags = 0x40000002u;
constexpr int kHostNameSituation = 16001;
constexpr int kLogChars = 200;
// Upper limit for the monitors described in writeClientInformation.
constexpr int32_t kMaxReportedMonitors = 64;

// The local end of the socket as a numeric address; empty when unknown.
std::string localAddressOf(int descriptor) {
    if (descriptor > 0) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        char host[NI_MAXHOST];
        // Asks for the numeric form, so no name lookup is made for the address.
        if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            return host;
    }
    // Fallback without a usable socket: the machine's own name is resolved. The last byte of the
    // zeroed buffer is held back, so the name is terminated even when it is cut.
    char name[257] = {};
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    ZV_InetAddress local(name);
    UTL_String text = local.getHostAddress();
    const char* narrow = text.getChars();
    return narrow != nullptr ? narrow : std::string();
}

}  // namespace

// The tag goes out with each mouse and key event; the first component gets 1.
DisplayClient::DisplayClient() : m_senderTag(g_nextSenderTag.fetch_add(1)) {}

DisplayClient::~DisplayClient() {
    if (m_sessionId != 0) {
        int32_t expected = m_sessionId;
        // Clears the current session only if it is still this one, so a session that became
        // current meanwhile is kept.
        currentSessionId.compare_exchange_strong(expected, 0);
    }
    // A component that is never released must not leave the session state pointing at it.
    if (m_state != nullptr) unbind();
    if (m_registryReference) {
        m_registryReference = false;
        DisplayStateRegistry::release();
    }
}

// However often this runs, one registry reference is held; the flag makes sure it is given back
// once.
void DisplayClient::initialize() {
    CS_Component::initialize();
    if (!m_registryReference) {
        DisplayStateRegistry::addRef();
        m_registryReference = true;
    }
}

bool DisplayClient::releaseLocal(int32_t reason) {
    if (m_sessionId != 0) {
        int32_t expected = m_sessionId;
        currentSessionId.compare_exchange_strong(expected, 0);
    }
    m_history.reset();
    m_historyDepth = 0;
    // The base class releases first, while m_state and m_tables are still bound.
    const bool result = CS_Component::releaseLocal(reason);
    unbind();
    // Comes after unbind(), because releasing the state may still have to remove it from the
    // registry.
    if (m_registryReference) {
        m_registryReference = false;
        DisplayStateRegistry::release();
    }
    return result;
}

// The members are cleared before the state is released, so a second call, such as from the
// destructor after releaseLocal, finds null and ends early.
void DisplayClient::unbind() {
    SessionDisplayState* state = m_state;
    m_state = nullptr;
    m_tables = nullptr;
    m_history.reset();
    m_historyDepth = 0;
    m_historyIndex = 0;
    m_sessionId = 0;
    if (state == nullptr) return;
    // Another component may have taken over the state by now; its entry and its tables' owner are
    // then left alone.
    if (state->getDisplayComponent() == this) {
        state->setDisplayComponent(nullptr);
        if (DisplayObjectTables* tables = state->getDisplayObjectTables()) tables->setOwner(nullptr);
    }
    // The last reference removes the state from the registry.
    state->release();
}

// The id alone decides the mode; ids not listed get the base class's answer.
int32_t DisplayClient::getDispatchMode(CS_RequestId id) {
    switch (id) {
        case -33:
        case -1:
        case 0:
        case 1:
        case 2:
        case 4:
        case 40:
        case 41:
            return 4;
        case -34:
        case 6:
        case 7:
            return 8;
        default:
            return CS_Component::getDispatchMode(id);
    }
}

// Event 1 resets the object tables if there are any, event 2 is accepted without action, and other
// events set an error and answer false.
bool DisplayClient::onProcessEvent(int32_t event) {
    if (event == 2) return true;
    if (event == 1) {
        if (m_tables != nullptr) m_tables->resetAll();
        return true;
    }
    if (CS_ProgramMonitor* monitor = getProgramMonitor().get()) monitor->setLastError(CS_ERR_NULL_ARGUMENT);
    return false;
}

// --- history and diagnostics --------------------------------------------------------------

void DisplayClient::advanceHistory(CS_RequestId requestId) {
    if (!m_history || m_historyDepth <= 0) return;
    // The index moves before the entry is filled, so m_historyIndex names the newest request. At
    // the end of the ring the oldest entry is overwritten.
    if (++m_historyIndex >= m_historyDepth) m_historyIndex = 0;
    RequestHistoryEntry& entry = m_history[static_cast<size_t>(m_historyIndex)];
    entry.requestId = requestId;
    entry.valueCount = 0;
}

// Stores values for the request that advanceHistory opened last. A second call replaces the first
// one's values; values beyond kHistoryValues are dropped and each is cut to 32 bits.
void DisplayClient::record(std::initializer_list<int64_t> values) {
    if (!m_history || m_historyDepth <= 0) return;
    RequestHistoryEntry& entry = m_history[static_cast<size_t>(m_historyIndex)];
    int32_t n = 0;
    for (int64_t v : values) {
        if (n == kHistoryValues) break;
        entry.values[n++] = static_cast<int32_t>(v);
    }
    entry.valueCount = n;
}

// Without a history there is nothing to show, so the condition is ignored.
void DisplayClient::anomalyIf(CS_RequestId requestId, bool condition) {
    if (m_history && condition) reportProtocolAnomaly(requestId);
}

std::vector<DisplayClient::RequestHistoryEntry> DisplayClient::getRequestHistory() const {
    std::vector<RequestHistoryEntry> entries;
    if (!m_history || m_historyDepth <= 0) return entries;
    for (int32_t k = 0; k < m_historyDepth; ++k) {
        // Walks back from the newest entry. Depth 4 and index 1 give 1, 0, 3, 2; the depth is
        // added because % keeps the minus sign in C++, as in -1 % 4 = -1.
        const int32_t at = ((m_historyIndex - k) % m_historyDepth + m_historyDepth) % m_historyDepth;
        entries.push_back(m_history[static_cast<size_t>(at)]);
    }
    return entries;
}

// The format must take exactly one int; the finished text has to fit kLogChars.
void DisplayClient::logLine(const wchar_t* format, int32_t value) {
    wchar_t text[kLogChars];
    std::swprintf(text, kLogChars, format, value);
    logError(L"%s", text);
}

void DisplayClient::reportProtocolAnomaly(CS_RequestId requestId) {
    // One anomaly per component is logged; later ones would only repeat the dump.
    if (m_anomalyReported) return;
    m_anomalyReported = true;
    logLine(L"Display Component Protocol Anomaly Detected. requestId %d\n", requestId);
    dumpRequestHistory();
}

void DisplayClient::dumpRequestHistory() {
    if (!m_history || m_historyDepth <= 0) return;
    const std::vector<RequestHistoryEntry> entries = getRequestHistory();
    for (size_t line = 0; line < entries.size(); ++line) {
        const RequestHistoryEntry& entry = entries[line];
        std::wstring text;
        wchar_t piece[64];
        std::swprintf(piece, 64, L"    Request Stack %d : Request %d - Data", static_cast<int>(line),
                      entry.requestId);
        text += piece;
        // Keeps the loop below inside the entry's value array.
        const int32_t count = entry.valueCount < 0                ? 0
                              : entry.valueCount > kHistoryValues ? kHistoryValues
                                                                  : entry.valueCount;
        for (int32_t v = 0; v < count; ++v) {
            std::swprintf(piece, 64, L" %d", entry.values[v]);
            text += piece;
        }
        text += L"\n";
        logError(L"%s", text.c_str());
    }
}

void DisplayClient::reportInvalid(CS_RequestId requestId) {
    std::fputs("Invalid requestID passed to DisplayClient::processRequest\n", stdout);
    std::fflush(stdout);
    // The stdout line appears on each call, the log entry once. The flag is shared with
    // reportFailure, so whichever comes first silences the other in the log.
    if (m_errorReported) return;
    m_errorReported = true;
    logLine(L"Invalid requestID passed to DisplayClient::processRequest %d\n", requestId);
    dumpRequestHistory();
}

void DisplayClient::reportFailure(CS_RequestId requestId) {
    std::fputs("Caught exception in DisplayClient::processRequest\n", stdout);
    std::fflush(stdout);
    if (m_errorReported) return;
    m_errorReported = true;
    logLine(L"Caught exception in DisplayClient::processRequest %d\n", requestId);
    dumpRequestHistory();
}

// Looks up the server class's revision once and remembers a failure too, so a host that cannot
// answer is not asked again. The value is filled in even when the answer is false.
bool DisplayClient::revision(int32_t& value) {
    if (!m_revisionLooked) {
        m_revisionLooked = true;
        CS_Version version;
        try {
            m_revisionKnown = getClassVersion(kServerClassName, version);
        } catch (...) {
            m_revisionKnown = false;
        }
        m_revision = version.getRevision();
    }
    value = m_revision;
    return m_revisionKnown;
}

// An unknown revision counts as too old.
bool DisplayClient::revisionAtLeast(int32_t minimum) {
    int32_t rev = 0;
    return revision(rev) && rev >= minimum;
}

// --- replies -------------------------------------------------------------------------------

bool DisplayClient::beginAnswer(const CS_RCPtr<CS_Channel*>& channel) {
    // Inside a batch the rest of the batch is still to be read: keep the read side.
    if (m_batchDepth > 0) return beginRequest(channel, CS_REQ_REPLY);
    return beginReply(channel);
}

// Closes what beginAnswer opened. It does not flush, and a null channel is ignored.
void DisplayClient::endAnswer(const CS_RCPtr<CS_Channel*>& channel) {
    if (CS_Channel* c = channel.get()) {
        c->endWriting();
        c->onRelease();
    }
}

// The fields carry no names, so the host depends on their order and number. Anything added,
// dropped or moved here breaks the reading of all that follows.
void DisplayClient::writeClientInformation(CS_Channel& c) {
    DisplaySessionAccess& access = DisplaySessionAccess::get();
    DisplayInformation& info = DisplayInformation::get();
    const bool seamless = access.isSeamless(m_sessionId);
    std::vector<DisplayRect> monitors;
    std::vector<DisplayRect> workAreas;
    // A seamless session describes the real monitors; any other gets a single monitor of the
    // session's size at 0, 0, whose work area is the whole of it.
    if (seamless) {
        int32_t count = access.isMultiMonitor(m_sessionId) ? info.getNumVideoDisplays() : 1;
        if (count < 0) count = 0;
        if (count > kMaxReportedMonitors) count = kMaxReportedMonitors;
        for (int32_t i = 0; i < count; ++i) {
            DisplayInformation::Bounds b;
            info.getDisplayBounds(i, b);
            // Turns position and size into edges, widened to 64 bits before the addition: x 1920
            // and width 1280 give a right edge of 3200.
            const DisplayRect monitor{b.x, b.y, static_cast<int64_t>(b.x) + b.w,
                                      static_cast<int64_t>(b.y) + b.h};
            monitors.push_back(monitor);
            DisplayInformation::Bounds u;
            // Only monitor 0 is asked for its usable area. The others, or a failed query, report
            // the full monitor, which keeps both lists the same length.
            if (i == 0 && info.getDisplayUsableBounds(0, u)) {
                workAreas.push_back(
                    DisplayRect{u.x, u.y, static_cast<int64_t>(u.x) + u.w, static_cast<int64_t>(u.y) + u.h});
            } else {
                workAreas.push_back(monitor);
            }
        }
    } else {
        DisplayRect bounds;
        access.getDisplayBounds(m_sessionId, bounds);
        // These bounds include their last pixel: 0 to 1023 gives a width of 1024.
        const DisplayRect monitor{0, 0, bounds.right - bounds.left + 1, bounds.bottom - bounds.top + 1};
        monitors.push_back(monitor);
        workAreas.push_back(monitor);
    }
    c.writeByte(1);
    c.writeInt(static_cast<int32_t>(monitors.size()));
    for (size_t i = 0; i < monitors.size(); ++i) {
        const DisplayRect& m = monitors[i];
        const DisplayRect& w = workAreas[i];
        // Each monitor takes nine ints: four monitor edges, four work area edges, and the value
        // after the loop.
        for (int64_t v : {m.left, m.top, m.right, m.bottom, w.left, w.top, w.right, w.bottom})
            c.writeInt(static_cast<int32_t>(v));
        c.writeInt(32);
    }
    c.writeInt(0);
    c.writeInt(seamless ? 0x10000002 : 0x10000000);
    c.writeInt(500);
    c.writeInt(seamless ? 15 + 0x10000 : 15 + 0x20000);
    c.writeInt(407);

    UTL_String hostName;
    try {
        UTL_String::getHostName(hostName);
    } catch (const UTL_Exception&) {
        csfail::situation(getProgramMonitor(), kMonitorFlags, kHostNameSituation, L"%d", errno);
        // An empty name still fills its place in the message.
        hostName = UTL_String(L"");
    }
    const wchar_t* name = hostName.getWideChars();
    c.writeUTF(name != nullptr ? name : L"");

    int32_t rev = 0;
    // The address part exists only for a known revision above 0. Other hosts get no marker byte
    // either.
    if (revision(rev) && rev > 0) {
        std::string address;
        try {
            CS_RCPtr<CS_Component*> root = getRootComponent();
            if (CS_Connection* connection = dynamic_cast<CS_Connection*>(root.get()))
                address = localAddressOf(connection->getSocketDescriptor());
        } catch (...) {
            csfail::caught(getProgramMonitor(), kMonitorFlags);
            address.clear();
        }
        if (address.empty()) {
            // A 0 byte stands for "no address"; a 1 is followed by the text.
            c.writeByte(0);
        } else {
            c.writeByte(1);
            // Widening byte by byte is enough, because a numeric address is plain ASCII.
            const std::wstring wide(address.begin(), address.end());
            c.writeUTF(wide.c_str());
        }
    }
    c.writeInt(0);
    std::wstring layoutText;
    std::wstring layoutId;
    KeyboardUNIX::getWindowsLayoutId(m_sessionId, layoutText, layoutId);
    c.writeUTF(layoutText.c_str());
    c.writeUTF(layoutId.c_str());
    const bool capsLock = info.isCapsLockOn();
    c.writeShort(capsLock ? 3 : 1);
    // Remembers the caps lock state the host was just told.
    capsLockSent = capsLock;
    c.writeInt(0);
}

// --- requests to the host --------------------------------------------------------------------

bool DisplayClient::beginOwnRequest(CS_RequestId requestId, CS_RCPtr<CS_Channel*>& channel) {
    // On true the caller holds the channel and must hand it to endOwnRequest; on false it has
    // already been given back.
    channel = getChannel(true);
    bool begun = false;
    try {
        begun = beginRequest(channel, requestId);
    } catch (...) {
        begun = false;
    }
    if (!begun && channel) releaseChannel(channel);
    return begun;
}

bool DisplayClient::endOwnRequest(CS_RCPtr<CS_Channel*>& channel, bool flush, bool ok) {
    // A request whose body failed is not flushed, but the steps below run all the same, so the
    // channel is released in either case.
    if (ok && flush) {
        try {
            channel->flush();
        } catch (...) {
            ok = false;
        }
    }
    channel->endWriting();
    channel->onRelease();
    releaseChannel(channel);
    return ok;
}

// Expands to a whole function body with its own returns, so it must be the last statement. The
// body writes through c, and an exception in it makes the function answer false. Commas in the
// body must stand inside parentheses, or the preprocessor takes them for further arguments.
#define ZV_WRITE_REQUEST(requestId, flushIt, body)          \
    CS_RCPtr<CS_Channel*> channel;                          \
    if (!beginOwnRequest(requestId, channel)) return false; \
    bool ok = true;                                         \
    try {                                                   \
        CS_Channel& c = *channel.get();                     \
        body;                                               \
    } catch (...) {                                         \
        ok = false;                                         \
    }                                                       \
    return endOwnRequest(channel, flushIt, ok)

bool DisplayClient::sendMouseEvent(int32_t x, int32_t y, int32_t flags, int32_t time) {
    ZV_WRITE_REQUEST(1, true, {
        c.writeInt(x);
        c.writeInt(y);
        c.writeInt(flags);
        c.writeInt(time);
        c.writeInt(static_cast<int32_t>(m_senderTag));
    });
}

// With flush false the channel is not flushed, so a caller sending several events can flush with
// the last one.
bool DisplayClient::sendKeyEvent(int32_t code, uint8_t flags, int32_t time, bool flush) {
    ZV_WRITE_REQUEST(-1, flush, {
        c.writeInt(code);
        c.writeByte(flags);
        c.writeInt(time);
        c.writeInt(static_cast<int32_t>(m_senderTag));
    });
}

bool DisplayClient::sendWindowCommand(int32_t window, int32_t command, int32_t argument) {
    ZV_WRITE_REQUEST(2, true, {
        c.writeInt(window);
        c.writeInt(command);
        c.writeInt(argument);
    });
}

bool DisplayClient::sendBatchReport(int64_t lag, int64_t bytesPerSecond, int64_t requestsPerSecond,
                                    bool stale) {
    int32_t rev = 0;
    // Revisions up to 3 expect a shorter message. An unknown revision gets the long form.
    const bool oldHost = revision(rev) && rev <= 3;
    ZV_WRITE_REQUEST(6, true, {
        if (oldHost) {
            // The old form is three ints without measurements, the new one four with the stale
            // flag last.
            for (int k = 0; k < 3; ++k) c.writeInt(0);
        } else {
            c.writeInt(static_cast<int32_t>(lag));
            c.writeInt(static_cast<int32_t>(bytesPerSecond));
            c.writeInt(static_cast<int32_t>(requestsPerSecond));
            c.writeInt(stale ? 1 : 0);
        }
    });
}

// On the wire the rate comes before the amount, the reverse of the parameters.
bool DisplayClient::sendUpdateRate(int32_t amount, int32_t rate, uint8_t byte) {
    ZV_WRITE_REQUEST(50, true, {
        c.writeInt(rate);
        c.writeInt(amount);
        c.writeByte(byte);
    });
}

// Sends six ints: the five parameters and a closing 0.
bool DisplayClient::sendBandwidthLimits(int32_t a, int32_t b, int32_t g1, int32_t g2, int32_t m) {
    ZV_WRITE_REQUEST(51, true, {
        for (int32_t v : {a, b, g1, g2, m, 0}) c.writeInt(v);
    });
}

// All three arrays must hold count entries; a count of 0 sends just the count and the final value.
bool DisplayClient::sendMonitorLayout(int32_t count, const DisplayRect* monitors,
                                      const DisplayRect* workAreas, const int32_t* depths,
                                      int32_t finalValue) {
    ZV_WRITE_REQUEST(7, true, {
        c.writeInt(count);
        for (int32_t i = 0; i < count; ++i) {
            const DisplayRect& m = monitors[i];
            const DisplayRect& w = workAreas[i];
            // The same nine ints per monitor as in writeClientInformation, here with the caller's
            // depth.
            for (int64_t v : {m.left, m.top, m.right, m.bottom, w.left, w.top, w.right, w.bottom})
                c.writeInt(static_cast<int32_t>(v));
            c.writeInt(depths[i]);
        }
        c.writeInt(finalValue);
    });
}

// Writes on the caller's channel, so unlike the requests above it ends the writing but does not
// give the channel back. An exception from beginRequest reaches the caller.
bool DisplayClient::sendEcho(const CS_RCPtr<CS_Channel*>& channel, int32_t value) {
    if (!beginRequest(channel, -34)) return false;
    bool ok = true;
    try {
        channel->writeInt(value);
        channel->flush();
    } catch (...) {
        ok = false;
    }
    channel->endWriting();
    channel->onRelease();
    return ok;
}

void DisplayClient::throttleUpdates(int32_t delay, uint32_t bytes, int32_t credit) {
    // Stays 0 when the root component is not a CS_Connection or the query throws; the throttle
    // then decides without a measured rate.
    int64_t bitRate = 0;
    try {
        CS_RCPtr<CS_Component*> root = getRootComponent();
        if (CS_Connection* connection = dynamic_cast<CS_Connection*>(root.get()))
            bitRate = connection->getInputBitRate();
    } catch (...) {
        bitRate = 0;
    }
    const uint32_t now = static_cast<uint32_t>(DisplayClock::now());
    const UpdateThrottle::Decision d = m_throttle.throttle(now, delay, bytes, credit, bitRate);
    // One decision can call for both messages. Their results are not checked, so a failed send
    // does not reach the caller.
    if (d.sendRate) sendUpdateRate(d.amount, d.rate, 0);
    if (d.sendLimits)
        sendBandwidthLimits(0, 0, static_cast<int32_t>(d.bandwidth), static_cast<int32_t>(d.bandwidth),
                            static_cast<int32_t>(d.burst));
}

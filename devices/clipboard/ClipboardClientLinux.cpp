/*
 * Carries clipboard content between the desktop and the host, using server threads for start calls
 * and one poll thread. The first start after construction or stop also launches the poll thread.
 * That thread compares change counts, stores new local text or images as shared data and announces
 * them through the active clipboard; the host then collects them through requestData. In the other
 * direction setSupportedFormats leaves a pending write, and the poll thread fetches the host's
 * data for it. Calls to the host are made without holding the data or check lock, because they may
 * take long.
 */
#include "clipboard/ClipboardClientLinux.h"

#include <chrono>

#include "TimeScale.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardComponent.h"
#include "clipboard/ClipboardConversions.h"
#include "clipboard/ClipboardTransferBuffer.h"

namespace {

// A desktop without a clipboard: nothing to read, nothing kept.
class EmptyPasteboard : public ClipboardPasteboard {
public:
    // A constant count differs from the initial -1 once, so the first poll tries a read, finds
    // nothing, and later polls return early.
    int64_t changeCount() override { return 0; }
    std::optional<std::string> readString() override { return std::nullopt; }
    std::optional<ClipboardPixels> readImage() override { return std::nullopt; }
    int64_t clear() override { return 0; }
    bool writeString(const std::string&) override { return false; }
    bool writeImage(const ClipboardPixels&) override { return false; }
};

std::mutex g_factoryMutex;
ClipboardPasteboardFactory g_factory;

// Joins a thread unless it is the calling one, which can only let itself go.
void finish(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace

void setClipboardPasteboardFactory(ClipboardPasteboardFactory factory) {
    std::lock_guard<std::mutex> guard(g_factoryMutex);
    g_factory = std::move(factory);
}

std::shared_ptr<ClipboardPasteboard> makeClipboardPasteboard() {
    ClipboardPasteboardFactory factory;
    {
        // The factory is copied under the lock and called outside it, so a factory that itself
        // installs another one does not deadlock.
        std::lock_guard<std::mutex> guard(g_factoryMutex);
        factory = g_factory;
    }
    std::shared_ptr<ClipboardPasteboard> made;
    if (factory) made = factory();
    // Covers both a missing factory and one that returns null; callers get a usable object either
    // way.
    if (!made) made = std::make_shared<EmptyPasteboard>();
    return made;
}

std::unique_ptr<PlatformClipboard> createClipboardClient() {
    return std::unique_ptr<PlatformClipboard>(new ClipboardClientLinux(makeClipboardPasteboard()));
}

// A null pasteboard is replaced by the empty one, which is why the other methods use m_pasteboard
// without a null check.
ClipboardClientLinux::ClipboardClientLinux(std::shared_ptr<ClipboardPasteboard> pasteboard, uint32_t pollMs)
    : m_pasteboard(pasteboard ? std::move(pasteboard) : std::make_shared<EmptyPasteboard>()),
      m_pollMs(pollMs) {}

// Server threads are joined first because one of them may still be creating the poll thread; in
// the other order that poll thread would be missed.
ClipboardClientLinux::~ClipboardClientLinux() {
    joinServerThreads();
    stopPolling();
}

// --- host side (main thread) ------------------------------------------------------

void ClipboardClientLinux::setSupportedFormats(const uint32_t* formats, const wchar_t* const*,
                                               int32_t count) {
    std::lock_guard<std::recursive_mutex> data(m_dataMutex);
    if (!m_initialised) return;
    // The count after our own clear is recorded as already seen, so that pollOnce does not take it
    // for a local change.
    m_lastChangeCount = m_pasteboard->clear();
    m_hostHasUnicode = false;
    for (int32_t i = 0; formats != nullptr && i < count; ++i) {
        const int kind = windowsFormatToClipboardIndex(formats[i]);
        if (kind == kClipboardNone) continue;
        if (kind == kClipboardUnicode) m_hostHasUnicode = true;
        std::lock_guard<std::recursive_mutex> check(m_checkMutex);
        m_pendingWrite = true;
        // Each recognised format overwrites the one before, so the last in the host's list is the
        // one written: text followed by Unicode leaves Unicode pending.
        m_pendingKind = kind;
    }
}

std::vector<uint8_t> ClipboardClientLinux::convertClipboardDataForHost(uint32_t format) {
    std::lock_guard<std::recursive_mutex> data(m_dataMutex);
    if (!m_initialised) return {};
    const int kind = windowsFormatToClipboardIndex(format);
    // Only the kind stored last is served; a request for another kind gets an empty result, not a
    // conversion between kinds.
    if (kind == kClipboardNone || kind != m_sharedKind || m_sharedData.empty()) return {};
    switch (kind) {
        case kClipboardText: {
            std::string text(m_sharedData.begin(), m_sharedData.end());
            text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
            return addCarriageReturns(text);
        }
        case kClipboardUnicode:
            return addUnicodeCarriageReturns(m_sharedData.data(), m_sharedData.size());
        default:
            return m_sharedData;
    }
}

// Parks the converted data in the shared transfer buffer, from which the component later serves
// the host piece by piece. Empty or oversized data counts as not found, and the size is tested
// before it is narrowed to 32 bits.
bool ClipboardClientLinux::requestData(uint32_t format, const wchar_t*, int32_t* length) {
    std::vector<uint8_t> data = convertClipboardDataForHost(format);
    if (data.empty() || data.size() > static_cast<size_t>(ClipboardComponent::kMaxDataLength)) return false;
    if (length != nullptr) *length = static_cast<int32_t>(data.size());
    ClipboardTransferBuffer::setTransferBuffer(std::move(data));
    return true;
}

// Copies nothing and just says how many bytes the next piece may have, at most 65535. With a total
// of 70000, offset 0 gives 65535, offset 65535 gives 4465 and offset 70000 gives 0. The
// subtraction is done in 64 bits so that a negative offset cannot overflow it.
int32_t ClipboardClientLinux::readData(int32_t offset, uint8_t*, int32_t total) {
    if (offset >= total) return 0;
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(total) - offset, 0xFFFF));
}

// Becoming owner announces the stored kind again. The kind is copied under the lock and announced
// after its release.
void ClipboardClientLinux::setClipboardOwner(uint8_t owner) {
    if (!owner) return;
    int kind;
    {
        std::lock_guard<std::recursive_mutex> data(m_dataMutex);
        kind = m_sharedKind;
    }
    notifyChange(kind);
}

// Runs the start on its own thread, so the caller does not wait for the other side's initServer.
// The handle is kept for joinServerThreads.
void ClipboardClientLinux::start(IGenericClipboard* other, uint8_t) {
    std::lock_guard<std::mutex> guard(m_threadMutex);
    m_servers.emplace_back([this, other] { serverThread(other); });
}

void ClipboardClientLinux::stop() {
    joinServerThreads();
    stopPolling();
    std::lock_guard<std::mutex> guard(m_threadMutex);
    // Set after both joins, when no earlier server thread can use it up; the next start then
    // counts as a first start and polls again.
    m_pendingStart = true;
}

bool ClipboardClientLinux::isPolling() {
    std::lock_guard<std::recursive_mutex> check(m_checkMutex);
    return m_running;
}

// The threads are swapped out under the lock and joined outside it, because serverThread takes the
// same mutex and would otherwise block the join forever.
void ClipboardClientLinux::joinServerThreads() {
    std::vector<std::thread> servers;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        servers.swap(m_servers);
    }
    for (std::thread& t : servers) finish(t);
}

void ClipboardClientLinux::stopPolling() {
    std::thread poll;
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        poll.swap(m_poll);
    }
    // With no poll thread there is nothing to stop, so a repeated call ends here.
    if (!poll.joinable()) return;
    {
        std::lock_guard<std::recursive_mutex> check(m_checkMutex);
        // Changed under the check lock, under which the poll thread tests it before sleeping;
        // otherwise the wake-up could fall between its test and its wait.
        m_running = false;
        m_pendingWrite = false;
    }
    m_wake.notify_all();
    finish(poll);
    std::lock_guard<std::recursive_mutex> data(m_dataMutex);
    // Cleared after the poll thread is finished; from here on host formats and data requests are
    // ignored until the next first start.
    m_initialised = false;
}

// --- threads -----------------------------------------------------------------------

void ClipboardClientLinux::serverThread(IGenericClipboard* other) {
    try {
        if (other != nullptr) other->initServer();
        setActiveClipboard(other);
        bool first = false;
        {
            std::lock_guard<std::mutex> guard(m_threadMutex);
            first = m_pendingStart;
            m_pendingStart = false;
        }
        // Later starts merely replace the active clipboard; the poll thread is already running.
        if (!first) return;
        {
            std::lock_guard<std::recursive_mutex> data(m_dataMutex);
            m_initialised = true;
            // Makes the first poll see a change, so content that was on the desktop before the
            // start is announced too.
            m_lastChangeCount = -1;
        }
        notifyChange(kClipboardNone);
        std::lock_guard<std::mutex> guard(m_threadMutex);
        {
            std::lock_guard<std::recursive_mutex> check(m_checkMutex);
            // Must be true before the thread exists, or pollThread would leave after its first
            // pass. The thread mutex is held across both steps, so stopPolling finds either no
            // poll thread or one whose flag is set.
            m_running = true;
        }
        m_poll = std::thread([this] { pollThread(); });
    } catch (...) {
        logClipboardEvent(22021, 0x40000002);
    }
}

// Each pass first looks for local changes, then carries out a pending host write, then sleeps
// until the interval ends, a stop or another write.
void ClipboardClientLinux::pollThread() {
    try {
        for (;;) {
            pollOnce();
            bool pending = false;
            int kind = 0;
            {
                std::lock_guard<std::recursive_mutex> check(m_checkMutex);
                pending = m_pendingWrite;
                kind = m_pendingKind;
                // Cleared when taken, not after the write. A request that arrives during the write
                // sets it again, and the wait below then returns at once.
                m_pendingWrite = false;
            }
            if (pending) writePasteboard(kind);
            std::unique_lock<std::recursive_mutex> check(m_checkMutex);
            if (!m_running) break;
            m_wake.wait_for(check, std::chrono::milliseconds(veltrane::TimeScale::scaled(m_pollMs)),
                            [this] { return !m_running || m_pendingWrite; });
            if (!m_running) break;
        }
    } catch (...) {
        logClipboardEvent(22021, 0x40000002);
    }
    // Emptied on the way out, so that a later poll thread announces the same content afresh.
    m_cachedUnicode.clear();
    m_cachedImage.clear();
}

void ClipboardClientLinux::pollOnce() {
    // The desktop clipboard is read without the data lock: the reads may need
    // the main thread, which may be waiting for that lock.
    const int64_t count = m_pasteboard->changeCount();
    {
        std::lock_guard<std::recursive_mutex> data(m_dataMutex);
        if (count == m_lastChangeCount) return;
        m_lastChangeCount = count;
    }
    int kind = kClipboardNone;
    std::vector<uint8_t> copy;
    // Text wins over an image when the desktop offers both.
    if (std::optional<std::string> text = m_pasteboard->readString()) {
        std::vector<uint8_t> units = utf8ToUnicodeUnits(*text);
        // The change count can move while the text stays the same; equal text is not announced
        // again.
        if (units == m_cachedUnicode) return;
        m_cachedUnicode = units;
        kind = kClipboardUnicode;
        copy = std::move(units);
    } else if (std::optional<ClipboardPixels> image = m_pasteboard->readImage()) {
        std::vector<uint8_t> record = encodeClipboardImage(*image);
        if (record.empty() || record == m_cachedImage) return;
        m_cachedImage = record;
        kind = kClipboardImage;
        copy = std::move(record);
    } else {
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> data(m_dataMutex);
        // Kind and bytes are replaced under one lock, so convertClipboardDataForHost sees a
        // matching pair.
        m_sharedKind = kind;
        m_sharedData = std::move(copy);
    }
    // Announced without the lock: the host's answer may take long.
    notifyChange(kind);
}

void ClipboardClientLinux::notifyChange(int kind) {
    IGenericClipboard* active = getActiveClipboard();
    if (active == nullptr) return;
    // No kind is announced as an empty format list.
    if (kind == kClipboardNone) {
        active->setSupportedFormats(nullptr, nullptr, 0);
        return;
    }
    const uint32_t format = clipboardFormatIndexToWindows(kind);
    active->setSupportedFormats(&format, nullptr, 1);
}

void ClipboardClientLinux::writePasteboard(int kind) {
    IGenericClipboard* active = getActiveClipboard();
    if (active == nullptr) return;
    std::vector<uint8_t> data;
    // The host's data is fetched and converted before the desktop clipboard is cleared below, so a
    // failed fetch returns without that clear.
    if (!active->getData(clipboardFormatIndexToWindows(kind), nullptr, &data) || data.empty()) return;
    std::optional<std::string> text;
    std::optional<ClipboardPixels> image;
    if (kind == kClipboardUnicode) {
        text = stripUnicodeCarriageReturns(data.data(), data.size());
    } else if (kind == kClipboardText) {
        std::string plain = stripCarriageReturns(data.data(), data.size());
        // ASCII bytes mean the same in UTF-8, which the pasteboard takes, so they can be written
        // as they are.
        if (isAsciiText(plain)) {
            text = std::move(plain);
        } else {
            // Text beyond ASCII is taken from the host's Unicode text, when it has one.
            bool unicode;
            {
                std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
                unicode = m_hostHasUnicode;
            }
            std::vector<uint8_t> units;
            if (unicode && active->getData(kFormatUnicode, nullptr, &units))
                text = stripUnicodeCarriageReturns(units.data(), units.size());
        }
    } else if (kind == kClipboardImage) {
        image = decodeClipboardImage(data.data(), data.size());
    }
    const int64_t count = m_pasteboard->clear();
    {
        std::lock_guard<std::recursive_mutex> lock(m_dataMutex);
        // Recorded as seen, so the next poll does not send the host's own data back to it as a
        // local change.
        m_lastChangeCount = count;
    }
    if (text) m_pasteboard->writeString(*text);
    if (image) m_pasteboard->writeImage(*image);
}

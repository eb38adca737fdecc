/*
 * Swaps the display code's process-wide hooks for fixed or recording ones while a
 * DisplayTestEnvironment exists: session answers, screens, object tables, backing stores and the
 * clock. The constructor installs them and the destructor takes them out again, so environments
 * must not overlap. The clock and backing store hooks are plain functions without an object to
 * refer to, so the state they use sits in globals here.
 */
#include "DisplayTestEnvironment.h"

#include <sstream>

#include "DisplayClock.h"
#include "SessionDisplayState.h"

namespace zvtest {

namespace {

std::atomic<uint64_t> g_now{100000};
// Null while no environment exists, in which case makeBackingStore returns no store. The mutex
// lets a store be requested on one thread while another sets or clears this pointer.
std::shared_ptr<DisplayCallJournal> g_backingJournal;
std::mutex g_backingMutex;

uint64_t manualClock() { return g_now.load(); }

std::unique_ptr<AbstractgfxBackingStore> makeBackingStore() {
    std::lock_guard<std::mutex> guard(g_backingMutex);
    if (!g_backingJournal) return nullptr;
    return std::unique_ptr<AbstractgfxBackingStore>(new RecordingBackingStore(g_backingJournal));
}

}  // namespace

bool FixedDisplaySession::getDisplayBounds(int32_t, DisplayRect& out) {
    if (!hasSession) return false;
    out = bounds;
    return true;
}

bool FixedDisplaySession::getLayoutText(int32_t, std::wstring& text) {
    if (!hasSession) return false;
    text = layoutText;
    return true;
}

int32_t FixedDisplayInformation::getNumVideoDisplays() {
    std::lock_guard<std::mutex> guard(mutex);
    // The override changes the count alone. With 3 set and one entry in displays, index 1 still
    // fails in getDisplayBounds, so a test can make the two disagree.
    return countOverride != 0 ? countOverride : static_cast<int32_t>(displays.size());
}

bool FixedDisplayInformation::getDisplayBounds(int32_t index, Bounds& bounds) {
    std::lock_guard<std::mutex> guard(mutex);
    if (index < 0 || static_cast<size_t>(index) >= displays.size()) return false;
    bounds = displays[static_cast<size_t>(index)];
    return true;
}

bool FixedDisplayInformation::getDisplayUsableBounds(int32_t index, Bounds& bounds) {
    std::lock_guard<std::mutex> guard(mutex);
    if (index != 0 || !usableKnown) return false;
    bounds = usable;
    return true;
}

bool RecordingBackingStore::create(int32_t width, int32_t height, int32_t sessionId, bool allocate) {
    m_width = width;
    m_height = height;
    std::ostringstream line;
    line << "backingStore.create " << width << ' ' << height << ' ' << sessionId << ' ' << allocate;
    m_journal->add(line.str());
    return true;
}

void RecordingBackingStore::present() { m_journal->add("backingStore.present"); }

DisplayTestEnvironment::DisplayTestEnvironment(bool recordingTables)
    : m_journal(std::make_shared<DisplayCallJournal>()),
      m_previousSession(DisplaySessionAccess::install(&m_session)),
      m_previousDisplays(DisplayInformation::install(&m_displays)) {
    if (recordingTables) {
        std::shared_ptr<DisplayCallJournal> journal = m_journal;
        // The factory holds a bare pointer to this member, so it must be removed before the
        // environment is gone, which the destructor does. The journal is captured as a shared_ptr
        // and needs no such care.
        std::atomic<RecordingDisplayTables*>* last = &m_lastTables;
        DisplayObjectTables::setFactory([journal, last](int32_t sessionId) {
            RecordingDisplayTables* made = new RecordingDisplayTables(sessionId, journal);
            last->store(made);
            return std::unique_ptr<DisplayObjectTables>(made);
        });
    }
    {
        std::lock_guard<std::mutex> guard(g_backingMutex);
        g_backingJournal = m_journal;
    }
    SessionDisplayState::setBackingStoreFactory(&makeBackingStore);
    DisplayClock::setSource(&manualClock);
    // The time is global and outlasts an environment, so each one starts it over; after
    // advance(50) the clock reads 100050.
    g_now = 100000;
}

DisplayTestEnvironment::~DisplayTestEnvironment() {
    DisplayClock::setSource(nullptr);
    SessionDisplayState::setBackingStoreFactory(nullptr);
    {
        std::lock_guard<std::mutex> guard(g_backingMutex);
        // Drops only this reference: stores already made keep the journal alive through their own
        // shared_ptr.
        g_backingJournal.reset();
    }
    DisplayObjectTables::setFactory(nullptr);
    DisplayInformation::install(m_previousDisplays);
    DisplaySessionAccess::install(m_previousSession);
}

void DisplayTestEnvironment::setNow(uint64_t ms) { g_now = ms; }
void DisplayTestEnvironment::advance(uint64_t ms) { g_now += ms; }
uint64_t DisplayTestEnvironment::now() { return g_now.load(); }

}  // namespace zvtest

/*
 * Holds one session's display objects: keyboard, object tables, backing store, decoding state,
 * dirty rectangle and monitor layout. The constructor only stores the id and makes the statistics;
 * init makes the keyboard and, for a seamless session, reads the monitors. Drawing damage gathers
 * in mergeDirtyRect until flushDirtyRect presents it. onScreensChanged compares the current
 * monitors with the stored ones and passes a change on to the backing store and the host. The last
 * release removes the state from the registry.
 */
#include "SessionDisplayState.h"

#include <atomic>

#include "AbstractgfxBackingStore.h"
#include "DisplayClient.h"
#include "DisplayInformation.h"
#include "DisplayObjectTables.h"
#include "DisplayPlatform.h"
#include "DisplaySessionAccess.h"
#include "DisplayStateRegistry.h"
#include "KeyboardMAC.h"

namespace {

// Process-wide and null until set. Without a backing store factory, sessions run with no backing
// store.
std::atomic<SessionDisplayState::BackingStoreFactory> g_backingStoreFactory{nullptr};
std::atomic<SessionDisplayState::ScreenSurfaceFactory> g_screenSurfaceFactory{nullptr};

// Right and bottom are exclusive, x + w and y + h. Widening before the addition keeps it from
// overflowing 32 bits.
DisplayRect toRect(const DisplayInformation::Bounds& b) {
    return DisplayRect{b.x, b.y, static_cast<int64_t>(b.x) + b.w, static_cast<int64_t>(b.y) + b.h};
}

}  // namespace

SessionDisplayState::SessionDisplayState(int32_t sessionId)
    : m_sessionId(sessionId), m_batchStatistics(new BatchStatistics()) {}

SessionDisplayState::~SessionDisplayState() { releaseObjects(); }

void SessionDisplayState::init() {
    m_keyboard.reset(new KeyboardMAC());
    if (DisplaySessionAccess::get().isSeamless(m_sessionId)) {
        // The result is not checked: if the display count fails, both lists stay empty.
        readMonitors(m_monitors, m_workAreas);
        m_dummyKeyWindow = DisplayPlatform::get().createDummyKeyWindow(m_sessionId);
    }
}

void SessionDisplayState::release() {
    if (--m_references > 0) return;
    // getInstance would make a registry when there is none, hence the test first. removeState may
    // destroy this object, so no member may be touched after it.
    if (DisplayStateRegistry::exists()) DisplayStateRegistry::getInstance().removeState(m_sessionId);
}

void SessionDisplayState::releaseObjects() {
    m_references = 0;
    // The windows go first: the one holding the keyboard hands it to the dummy window.
    m_tables.reset();
    m_dummyKeyWindow.reset();
    m_backingStore.reset();
    m_keyboard.reset();
    m_batchStatistics.reset();
    m_screenSurface.reset();
}

// After this a repeat code gives (0, 0), and a delta code counts from the origin.
void SessionDisplayState::resetDecoding() {
    m_firstHistory.reset();
    m_secondHistory.reset();
    m_foreground.reset();
    m_background.reset();
}

void SessionDisplayState::setDisplayObjectTables(std::unique_ptr<DisplayObjectTables> tables) {
    // Takes ownership; tables held before are destroyed.
    m_tables = std::move(tables);
}

bool SessionDisplayState::isBackingStoreSizeAllowed(int64_t width, int64_t height) {
    using namespace displaylimits;
    if (width < 1 || height < 1 || width > kMaxBackingStoreSide || height > kMaxBackingStoreSide)
        return false;
    // Four bytes a pixel. 16384 x 4096 comes to exactly 256 MiB and passes; one more row is
    // refused. The side limits above keep the product far from overflow.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u <= kMaxBackingStoreBytes;
}

bool SessionDisplayState::createBackingStore(int32_t sessionId) {
    DisplayRect bounds;
    DisplaySessionAccess& access = DisplaySessionAccess::get();
    access.getDisplayBounds(sessionId, bounds);
    // The 1 added counts right and bottom as inclusive: 0 to 1919 gives a width of 1920.
    const int64_t width = bounds.right - bounds.left + 1;
    const int64_t height = bounds.bottom - bounds.top + 1;
    // Refused before anything changes, so an existing store stays as it is.
    if (!isBackingStoreSizeAllowed(width, height)) return false;
    // The store object is made once; later calls only run create on it again with the new size.
    if (!m_backingStore) {
        BackingStoreFactory factory = g_backingStoreFactory.load();
        if (factory != nullptr) m_backingStore = factory();
    }
    // Having no factory, or one that returns null, counts as success: the session simply has no
    // backing store.
    if (!m_backingStore) return true;
    return m_backingStore->create(static_cast<int32_t>(width), static_cast<int32_t>(height), sessionId,
                                  access.getBackingStoreFlag(sessionId));
}

// Takes a size in pixels, with no 1 to add. The limits apply even without a store, but this never
// makes one.
bool SessionDisplayState::resizeBackingStore(int64_t width, int64_t height) {
    if (!isBackingStoreSizeAllowed(width, height)) return false;
    if (!m_backingStore) return true;
    return m_backingStore->create(static_cast<int32_t>(width), static_cast<int32_t>(height), m_sessionId,
                                  DisplaySessionAccess::get().getBackingStoreFlag(m_sessionId));
}

// Grows the rectangle to cover both: (10, 20, 110, 70) merged with (50, 5, 60, 10) gives (10, 5,
// 110, 70).
void SessionDisplayState::mergeDirtyRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (left < m_dirty.left) m_dirty.left = left;
    if (top < m_dirty.top) m_dirty.top = top;
    if (right > m_dirty.right) m_dirty.right = right;
    if (bottom > m_dirty.bottom) m_dirty.bottom = bottom;
}

void SessionDisplayState::flushDirtyRect() {
    // The rectangle only decides whether to present; its coordinates are not passed on.
    if (m_dirty.left < m_dirty.right && m_dirty.top < m_dirty.bottom && m_backingStore)
        m_backingStore->present();
    // Cleared even when nothing was presented, so damage gathered without a store is dropped. Left
    // and top restart at kEmptyDirty so that the next merge can lower them.
    m_dirty = DisplayRect{kEmptyDirty, kEmptyDirty, 0, 0};
}

void SessionDisplayState::saveWindowRect(const DisplayRect& rectangle) {
    m_savedWindowRect = rectangle;
    m_hasSavedWindowRect = true;
}

// The desktop getters ask the session on each call instead of keeping a copy, so they follow
// layout changes.
int64_t SessionDisplayState::getDesktopLeft() const {
    DisplayRect b;
    DisplaySessionAccess::get().getDisplayBounds(m_sessionId, b);
    return b.left;
}

int64_t SessionDisplayState::getDesktopTop() const {
    DisplayRect b;
    DisplaySessionAccess::get().getDisplayBounds(m_sessionId, b);
    return b.top;
}

int64_t SessionDisplayState::getDesktopWidth() const {
    DisplayRect b;
    DisplaySessionAccess::get().getDisplayBounds(m_sessionId, b);
    return b.right - b.left;
}

int64_t SessionDisplayState::getDesktopHeight() const {
    DisplayRect b;
    DisplaySessionAccess::get().getDisplayBounds(m_sessionId, b);
    return b.bottom - b.top;
}

void SessionDisplayState::setSmallUpdateMode(bool on, int32_t threshold) {
    m_smallUpdate = on;
    // A threshold of 0 keeps the earlier one, so the mode can be switched without restating it.
    if (threshold != 0) m_smallUpdateThreshold = threshold;
}

bool SessionDisplayState::readMonitors(std::vector<DisplayRect>& monitors,
                                       std::vector<DisplayRect>& workAreas) {
    DisplayInformation& info = DisplayInformation::get();
    int32_t count = 1;
    if (DisplaySessionAccess::get().isMultiMonitor(m_sessionId)) {
        count = info.getNumVideoDisplays();
        // Returns before the lists are cleared, so on failure the caller's lists are untouched.
        if (count < 0) return false;
    }
    monitors.clear();
    workAreas.clear();
    for (int32_t i = 0; i < count; ++i) {
        DisplayInformation::Bounds bounds;
        info.getDisplayBounds(i, bounds);
        monitors.push_back(toRect(bounds));
        DisplayInformation::Bounds usable;
        // Only display 0 is asked for its usable area. The others, or display 0 when the query
        // fails, use their full bounds, which keeps both lists the same length.
        workAreas.push_back(i == 0 && info.getDisplayUsableBounds(0, usable) ? toRect(usable)
                                                                             : monitors.back());
    }
    return true;
}

void SessionDisplayState::onScreensChanged() {
    DisplaySessionAccess& access = DisplaySessionAccess::get();
    if (!access.isSeamless(m_sessionId)) return;
    std::vector<DisplayRect> monitors;
    std::vector<DisplayRect> workAreas;
    // A failed display count keeps the stored layout.
    if (!readMonitors(monitors, workAreas)) return;
    // Only the monitor rectangles are compared; a change of the work areas alone ends here.
    if (monitors == m_monitors) return;
    // Keep this ahead of the bounds query below, which may depend on what it updates.
    access.updateMonitors(m_sessionId);
    if (m_backingStore) {
        DisplayRect bounds;
        access.getDisplayBounds(m_sessionId, bounds);
        resizeBackingStore(bounds.right - bounds.left + 1, bounds.bottom - bounds.top + 1);
    }
    if (m_displayComponent != nullptr) {
        // One depth of 32 for each monitor, to match the count sent.
        std::vector<int32_t> depths(monitors.size(), 32);
        m_displayComponent->sendMonitorLayout(static_cast<int32_t>(monitors.size()), monitors.data(),
                                              workAreas.data(), depths.data(), 0);
    }
    // Moved only after sending, because the call above reads both local lists through their data
    // pointers.
    m_monitors = std::move(monitors);
    m_workAreas = std::move(workAreas);
}

// Returns the factory it replaces, so a caller can put it back later. Stores already made are not
// affected.
SessionDisplayState::BackingStoreFactory SessionDisplayState::setBackingStoreFactory(
    BackingStoreFactory factory) {
    return g_backingStoreFactory.exchange(factory);
}

SessionDisplayState::ScreenSurfaceFactory SessionDisplayState::setScreenSurfaceFactory(
    ScreenSurfaceFactory factory) {
    return g_screenSurfaceFactory.exchange(factory);
}

// Null until a factory has been set, so the caller must check.
SessionDisplayState::ScreenSurfaceFactory SessionDisplayState::getScreenSurfaceFactory() {
    return g_screenSurfaceFactory.load();
}

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BatchStatistics.h"
#include "ColourCache.h"
#include "DisplayTypes.h"
#include "PointHistory.h"

class AbstractDCKeyboard;
class AbstractgfxBackingStore;
class DisplayClient;
class DisplayObjectTables;

// The current palette, graphics context, surface and window ids (r0 to r3).
struct DisplayRegisters {
    int64_t r0 = 0;
    int64_t r1 = 0;
    int64_t r2 = 0;
    int64_t r3 = 0;
};

// Everything the display side keeps for one session: the display objects,
// the decoding state of the display protocol, the monitor layout reported to
// the host, the batch statistics and the pending dirty region. Used on the
// main thread only.
class SessionDisplayState {
public:
    // Makes the session's backing store (the platform's).
    typedef std::unique_ptr<AbstractgfxBackingStore> (*BackingStoreFactory)();
    // Makes the session's screen surface, already marked as the screen; the
    // state owns what it answers.
    typedef std::shared_ptr<void> (*ScreenSurfaceFactory)(int32_t sessionId);

    static constexpr int64_t kEmptyDirty = 32000;

    explicit SessionDisplayState(int32_t sessionId);
    ~SessionDisplayState();
    SessionDisplayState(const SessionDisplayState&) = delete;
    SessionDisplayState& operator=(const SessionDisplayState&) = delete;

    // Makes the keyboard object and, in a seamless session, reads the monitors.
    void init();
    void addRef() { ++m_references; }
    // The last reference removes the state from the registry (which deletes it).
    void release();
    int32_t getReferenceCount() const { return m_references; }
    // Destroys the owned objects; the count becomes 0.
    void releaseObjects();

    int32_t getSessionId() const { return m_sessionId; }
    DisplayRegisters& registers() { return m_registers; }
    PointHistory& firstHistory() { return m_firstHistory; }
    PointHistory& secondHistory() { return m_secondHistory; }
    ColourCache& foregroundColours() { return m_foreground; }
    ColourCache& backgroundColours() { return m_background; }
    void pushForegroundColor(uint32_t colour) { m_foreground.push(colour); }
    void pushBackgroundColor(uint32_t colour) { m_background.push(colour); }
    // Request 22: both histories and both colour caches start again empty.
    void resetDecoding();

    DisplayObjectTables* getDisplayObjectTables() const { return m_tables.get(); }
    void setDisplayObjectTables(std::unique_ptr<DisplayObjectTables> tables);
    DisplayClient* getDisplayComponent() const { return m_displayComponent; }
    void setDisplayComponent(DisplayClient* component) { m_displayComponent = component; }
    AbstractgfxBackingStore* getBackingStore() const { return m_backingStore.get(); }
    const std::shared_ptr<void>& getScreenSurface() const { return m_screenSurface; }
    void setScreenSurface(std::shared_ptr<void> surface) { m_screenSurface = std::move(surface); }
    AbstractDCKeyboard* getKeyboard() const { return m_keyboard.get(); }
    bool hasDummyKeyWindow() const { return static_cast<bool>(m_dummyKeyWindow); }
    BatchStatistics* getBatchStatistics() const { return m_batchStatistics.get(); }

    // Makes the backing store when absent and sizes it one pixel larger than
    // the display bounds; false when the size is refused.
    bool createBackingStore(int32_t sessionId);
    // False (nothing changed) for a width or height outside 1..16384 or a
    // store above 256 MiB; true when a store was sized or none exists.
    bool resizeBackingStore(int64_t width, int64_t height);
    bool setRemoteDesktopSize(int64_t width, int64_t height) { return resizeBackingStore(width, height); }
    static bool isBackingStoreSizeAllowed(int64_t width, int64_t height);

    void mergeDirtyRect(int64_t left, int64_t top, int64_t right, int64_t bottom);
    // Presents a non-empty region; the region is empty afterwards.
    void flushDirtyRect();
    const DisplayRect& getDirtyRect() const { return m_dirty; }

    void saveWindowRect(const DisplayRect& rectangle);
    DisplayRect takeSavedWindowRect() const { return m_savedWindowRect; }
    bool hasSavedWindowRect() const { return m_hasSavedWindowRect; }
    void clearSavedWindowRect() { m_hasSavedWindowRect = false; }

    int64_t getDesktopLeft() const;
    int64_t getDesktopTop() const;
    int64_t getDesktopWidth() const;
    int64_t getDesktopHeight() const;

    // A threshold of 0 keeps the stored one.
    void setSmallUpdateMode(bool on, int32_t threshold);
    bool getSmallUpdateMode() const { return m_smallUpdate; }
    int32_t getSmallUpdateThreshold() const { return m_smallUpdateThreshold; }

    uintptr_t getOperationInProgress() const { return m_operationInProgress; }
    void setOperationInProgress(uintptr_t word) { m_operationInProgress = word; }
    DisplayPoint getLastMousePosition() const { return m_lastMouse; }
    void setLastMousePosition(int64_t x, int64_t y) { m_lastMouse = DisplayPoint{x, y}; }
    void addTrackedModifiers(uint32_t bits) { m_trackedModifiers |= bits; }
    void removeTrackedModifiers(uint32_t bits) { m_trackedModifiers &= ~bits; }
    uint32_t getTrackedModifiers() const { return m_trackedModifiers; }
    // No component records an input time base: the stamps are the clock's low bits.
    uint32_t getInputTimeBase(const DisplayClient*) const { return 0; }

    // Re-reads the screens (seamless sessions); a changed layout resizes the
    // backing store and is sent to the host.
    void onScreensChanged();
    int32_t getMonitorCount() const { return static_cast<int32_t>(m_monitors.size()); }
    const std::vector<DisplayRect>& getMonitors() const { return m_monitors; }
    const std::vector<DisplayRect>& getWorkAreas() const { return m_workAreas; }

    static BackingStoreFactory setBackingStoreFactory(BackingStoreFactory factory);
    static ScreenSurfaceFactory setScreenSurfaceFactory(ScreenSurfaceFactory factory);
    static ScreenSurfaceFactory getScreenSurfaceFactory();

private:
    // False when the display count cannot be read.
    bool readMonitors(std::vector<DisplayRect>& monitors, std::vector<DisplayRect>& workAreas);

    const int32_t m_sessionId;
    DisplayRegisters m_registers;
    PointHistory m_firstHistory;
    PointHistory m_secondHistory;
    ColourCache m_foreground;
    ColourCache m_background;
    std::vector<DisplayRect> m_monitors;
    std::vector<DisplayRect> m_workAreas;
    uintptr_t m_operationInProgress = 0;
    int32_t m_references = 0;
    std::unique_ptr<DisplayObjectTables> m_tables;
    DisplayClient* m_displayComponent = nullptr;  // not owned
    std::unique_ptr<AbstractgfxBackingStore> m_backingStore;
    std::unique_ptr<AbstractDCKeyboard> m_keyboard;
    std::unique_ptr<BatchStatistics> m_batchStatistics;
    DisplayRect m_dirty{kEmptyDirty, kEmptyDirty, 0, 0};
    bool m_hasSavedWindowRect = false;
    DisplayRect m_savedWindowRect;
    bool m_smallUpdate = false;
    int32_t m_smallUpdateThreshold = 5;
    std::shared_ptr<void> m_screenSurface;
    std::shared_ptr<void> m_dummyKeyWindow;
    DisplayPoint m_lastMouse{32000, 32000};
    uint32_t m_trackedModifiers = 0;
};

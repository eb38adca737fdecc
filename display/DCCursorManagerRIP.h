/*
 * Declares the cursor manager that maps host ids to cursors it owns. The void overrides serve the
 * host's requests and pass them to the try methods, which hold the logic and tell whether it
 * worked. Visibility is a count: 0 and above shows the current cursor, below 0 the blank one.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "DCCursor.h"
#include "DCCursorFactory.h"
#include "DCCursorManager.h"

// One session's host cursors by number, with the pointer's show/hide count.
class DCCursorManagerRIP : public DCCursorManager {
public:
    // Without a factory the cursors change nothing on screen.
    DCCursorManagerRIP(int32_t sessionId, std::unique_ptr<DCCursorFactory> factory);
    ~DCCursorManagerRIP() override;

    void createCursor(int32_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                      int16_t hotY, int32_t type) override {
        // The interface has no result, so a failure is dropped here.
        tryCreateCursor(id, mask, colour, hotX, hotY, type);
    }
    void destroyCursor(int32_t id) override { tryDestroyCursor(id); }
    void setCursor(int32_t id) override { trySetCursor(id); }
    void showCursor(bool show, bool absolute) override { tryShowCursor(show, absolute); }
    void reset() override { tryReset(); }

    // The same operations with their results.

    // Id 0 stands for the blank cursor and is refused.
    bool tryCreateCursor(int64_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                         int16_t hotY, int32_t type);
    bool tryDestroyCursor(int64_t id);
    bool isCursorValid(int64_t id);
    // Leaves the blank and default cursors alive, which destroyAll deletes too.
    bool tryReset();
    bool trySetCursor(int64_t id);
    bool tryShowCursor(bool show, bool absolute);
    bool setDefaultCursor();
    bool destroyAll();

    int32_t getDisplayCounter() const { return m_displayCounter; }
    bool isCounterSet() const { return m_counterSet; }
    // Null until a cursor was set; the pointer ends with its cursor, so do not keep it.
    DCCursor* getCurrentCursor() const { return m_current; }
    int32_t getSessionId() const { return m_sessionId; }

private:
    std::unique_ptr<DCCursor> makeCursor(AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                                         int16_t hotY, int32_t type);
    DCCursor* lookupCursor(int64_t id);
    DCCursor* blankCursor();
    bool releaseCursor(std::unique_ptr<DCCursor> cursor);
    bool showBlank();

    // Points into m_cursors, or at m_default or m_blank.
    DCCursor* m_current = nullptr;  // not owned
    int32_t m_displayCounter = 0;
    std::map<int64_t, std::unique_ptr<DCCursor>> m_cursors;
    std::unique_ptr<DCCursor> m_default;
    std::unique_ptr<DCCursor> m_blank;
    int32_t m_sessionId;
    // Still needed by destroyAll, which the destructor runs before the members go.
    std::unique_ptr<DCCursorFactory> m_factory;
    // False until the first show or hide and after tryReset; the next relative call then sets the
    // count directly.
    bool m_counterSet = false;
};

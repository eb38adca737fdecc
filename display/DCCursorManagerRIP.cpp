/*
 * Keeps a session's cursors by id and decides which one is on screen. Cursors are made and deleted
 * through the factory; m_current only points at one of them, so releaseCursor moves it away before
 * a deletion. The blank and default cursors are made on first use and live outside the map. The
 * display counter decides whether setting a cursor also shows it.
 */
#include "DCCursorManagerRIP.h"

#include "CS_ProgramMonitor.h"
#include "CursorRIP.h"

DCCursorManagerRIP::DCCursorManagerRIP(int32_t sessionId, std::unique_ptr<DCCursorFactory> factory)
    : m_sessionId(sessionId), m_factory(std::move(factory)) {
    if (!m_factory) m_factory = std::make_unique<CursorFactory<CursorRIP>>();
}

DCCursorManagerRIP::~DCCursorManagerRIP() { destroyAll(); }

// Null when the factory has none or create fails; a cursor that failed goes back through the
// factory.
std::unique_ptr<DCCursor> DCCursorManagerRIP::makeCursor(AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                                                         int16_t hotX, int16_t hotY, int32_t type) {
    std::unique_ptr<DCCursor> cursor = m_factory->newCursor(m_sessionId);
    if (!cursor) return nullptr;
    if (!cursor->create(mask, colour, hotX, hotY, type)) {
        m_factory->deleteCursor(std::move(cursor));
        return nullptr;
    }
    return cursor;
}

bool DCCursorManagerRIP::tryCreateCursor(int64_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                                         int16_t hotX, int16_t hotY, int32_t type) {
    if (id == 0) return false;
    // Made before the old entry is touched, so a failed create leaves the existing cursor in
    // place.
    std::unique_ptr<DCCursor> cursor = makeCursor(mask, colour, hotX, hotY, type);
    if (!cursor) return false;
    auto it = m_cursors.find(id);
    if (it != m_cursors.end()) {
        // The replaced cursor must not stay current once it is gone.
        std::unique_ptr<DCCursor> old = std::move(it->second);
        it->second = std::move(cursor);
        // If the old cursor was current, the default cursor takes over; the new one shows only
        // after trySetCursor.
        releaseCursor(std::move(old));
    } else {
        m_cursors.emplace(id, std::move(cursor));
    }
    return true;
}

DCCursor* DCCursorManagerRIP::blankCursor() {
    if (!m_blank) m_blank = makeCursor(nullptr, nullptr, 0, 0, DCCursor::kTypeBlank);
    return m_blank.get();
}

// Id 0 gives the blank cursor. An unknown id is reported to the monitor and gives null, which
// callers must expect.
DCCursor* DCCursorManagerRIP::lookupCursor(int64_t id) {
    if (id == 0) return blankCursor();
    auto it = m_cursors.find(id);
    if (it != m_cursors.end()) return it->second.get();
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    if (monitor)
        monitor->reportText(0x40000010u, 0x80000100u, L"Failed to lookup cursor %d in session %d",
                            static_cast<int32_t>(id), m_sessionId);
    return nullptr;
}

bool DCCursorManagerRIP::releaseCursor(std::unique_ptr<DCCursor> cursor) {
    if (!cursor) return false;
    if (cursor.get() == m_current) {
        // Cleared first, so m_current does not point at a deleted cursor even if the default one
        // cannot be made.
        m_current = nullptr;
        setDefaultCursor();
    }
    return m_factory->deleteCursor(std::move(cursor));
}

bool DCCursorManagerRIP::tryDestroyCursor(int64_t id) {
    auto it = m_cursors.find(id);
    if (it == m_cursors.end()) return false;
    std::unique_ptr<DCCursor> cursor = std::move(it->second);
    m_cursors.erase(it);
    return releaseCursor(std::move(cursor));
}

bool DCCursorManagerRIP::isCursorValid(int64_t id) {
    DCCursor* cursor = lookupCursor(id);
    return cursor != nullptr && cursor->isValid();
}

// Empties the map but keeps the blank and default cursors. With m_counterSet cleared, the next
// show or hide starts the count afresh.
bool DCCursorManagerRIP::tryReset() {
    m_counterSet = false;
    bool ok = true;
    while (!m_cursors.empty()) {
        std::unique_ptr<DCCursor> cursor = std::move(m_cursors.begin()->second);
        m_cursors.erase(m_cursors.begin());
        // The release stands before "&& ok", so one failure does not stop the others from being
        // released.
        ok = releaseCursor(std::move(cursor)) && ok;
    }
    return ok;
}

bool DCCursorManagerRIP::trySetCursor(int64_t id) {
    DCCursor* cursor = lookupCursor(id);
    // An unknown id still leaves a usable pointer: the default cursor.
    if (cursor == nullptr) return setDefaultCursor();
    // While hidden the cursor is only remembered; tryShowCursor activates it when the count is
    // back at 0.
    if (m_displayCounter >= 0 && !cursor->activate()) return false;
    m_current = cursor;
    return true;
}

bool DCCursorManagerRIP::setDefaultCursor() {
    if (!m_default) m_default = makeCursor(nullptr, nullptr, 0, 0, DCCursor::kTypeArrow);
    if (!m_default) return false;
    if (m_displayCounter >= 0 && !m_default->activate()) return false;
    m_current = m_default.get();
    return true;
}

bool DCCursorManagerRIP::showBlank() {
    DCCursor* blank = blankCursor();
    return blank != nullptr && blank->activate();
}

// Relative calls nest. From 0, two hides give -1 (blank shown) and -2; two shows give -1 (still
// blank) and 0, which activates the current cursor. Only the steps across that border touch the
// screen.
bool DCCursorManagerRIP::tryShowCursor(bool show, bool absolute) {
    if (absolute) {
        m_counterSet = true;
        if (show) {
            m_displayCounter = 0;
            return m_current != nullptr && m_current->activate();
        }
        m_displayCounter = -1;
        return showBlank();
    }
    if (show) {
        // The first relative call sets the count to 0 or -1 outright instead of stepping from the
        // old value.
        if (!m_counterSet) {
            m_counterSet = true;
            m_displayCounter = 0;
            return m_current != nullptr && m_current->activate();
        }
        if (++m_displayCounter == 0) return m_current != nullptr && m_current->activate();
        return true;
    }
    if (!m_counterSet) {
        m_counterSet = true;
        m_displayCounter = -1;
        return showBlank();
    }
    if (--m_displayCounter == -1) return showBlank();
    return true;
}

bool DCCursorManagerRIP::destroyAll() {
    // Unlike tryReset this goes straight to the factory with no current cursor, so no default
    // cursor is made during the teardown.
    m_current = nullptr;
    bool ok = true;
    while (!m_cursors.empty()) {
        std::unique_ptr<DCCursor> cursor = std::move(m_cursors.begin()->second);
        m_cursors.erase(m_cursors.begin());
        ok = m_factory->deleteCursor(std::move(cursor)) && ok;
    }
    if (m_blank) ok = m_factory->deleteCursor(std::move(m_blank)) && ok;
    if (m_default) ok = m_factory->deleteCursor(std::move(m_default)) && ok;
    m_current = nullptr;
    return ok;
}

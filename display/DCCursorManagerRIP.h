#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "DCCursor.h"
#include "DCCursorFactory.h"

// One session's host cursors by number, with the pointer's show/hide count.
class DCCursorManager {
public:
    DCCursorManager(int32_t sessionId, std::unique_ptr<DCCursorFactory> factory);
    virtual ~DCCursorManager();

    // Id 0 stands for the blank cursor and is refused.
    virtual bool createCursor(int64_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                              int16_t hotY, int32_t type);
    virtual bool destroyCursor(int64_t id);
    virtual int32_t queryCursor() { return 0; }
    virtual bool isCursorValid(int64_t id);
    virtual bool reset();
    virtual int32_t ignoreRequest() { return 0; }
    virtual bool setCursor(int64_t id);
    // The host cannot move the local pointer.
    virtual int32_t setCursorPosition(int64_t, int64_t) { return 0; }
    virtual bool showCursor(bool show, bool absolute);
    virtual bool setDefaultCursor();
    virtual bool destroyAll();

    int32_t getDisplayCounter() const { return m_displayCounter; }
    bool isCounterSet() const { return m_counterSet; }
    DCCursor* getCurrentCursor() const { return m_current; }
    int32_t getSessionId() const { return m_sessionId; }

    // The process-wide map from session id to manager; a manager is made with
    // the platform cursor factory installed here.
    typedef std::function<std::unique_ptr<DCCursorFactory>()> FactoryMaker;
    static void setFactoryMaker(FactoryMaker maker);
    static void createCursorManagerMap();
    static void destroyCursorManagerMap();
    // Null when there is no map.
    static DCCursorManager* getCursorManager(int32_t sessionId);
    static void removeCursorManager(int32_t sessionId);

private:
    std::unique_ptr<DCCursor> makeCursor(AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                                         int16_t hotY, int32_t type);
    DCCursor* lookupCursor(int64_t id);
    DCCursor* blankCursor();
    bool releaseCursor(std::unique_ptr<DCCursor> cursor);
    bool showBlank();

    DCCursor* m_current = nullptr;  // not owned
    int32_t m_displayCounter = 0;
    std::map<int64_t, std::unique_ptr<DCCursor>> m_cursors;
    std::unique_ptr<DCCursor> m_default;
    std::unique_ptr<DCCursor> m_blank;
    int32_t m_sessionId;
    std::unique_ptr<DCCursorFactory> m_factory;
    bool m_counterSet = false;
};

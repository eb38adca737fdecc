#pragma once

#include <cstdint>

#include "DisplayObjectTables.h"

class AbstractgfxSurface;

// The session's mouse cursors, made from the host's surfaces.
class DCCursorManager {
public:
    virtual ~DCCursorManager() = default;
    // The surfaces are valid for the call only (null for none).
    virtual void createCursor(int32_t cursorId, AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                              int16_t hotX, int16_t hotY, int32_t type) = 0;
    virtual void destroyCursor(int32_t cursorId) = 0;
    virtual void setCursor(int32_t cursorId) = 0;
    virtual void showCursor(bool show, bool absolute) = 0;
    // Destroys every cursor.
    virtual void reset() = 0;

    // The host may move the cursor; the local pointer stays where the user put it.
    virtual void setCursorPosition(int32_t, int64_t, int64_t) {}
    virtual bool queryCursor(DisplayObjectTables::CursorQuery&) { return false; }
    virtual int32_t ignoreRequest(const int32_t*) { return 0; }
};

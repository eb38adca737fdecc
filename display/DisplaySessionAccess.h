#pragma once

#include <cstdint>
#include <string>

#include "DisplayTypes.h"

// What the display side asks of the client session, keyed by session number.
// The client session component supplies the real answers; until one is
// installed every question gets the answer for a session that does not
// exist. Installed objects are not owned and must outlive their use.
class DisplaySessionAccess {
public:
    virtual ~DisplaySessionAccess();

    // Seamless windows on the local desktop (true) or one desktop window.
    virtual bool isSeamless(int32_t sessionId);
    virtual bool isMultiMonitor(int32_t sessionId);
    // The display bounds (left, top, right, bottom); false and nothing written
    // without a session.
    virtual bool getDisplayBounds(int32_t sessionId, DisplayRect& bounds);
    // Re-reads the screens into the session's display bounds (seamless only).
    virtual void updateMonitors(int32_t sessionId);
    // The "-dcptsize" value: how many requests the display keeps for diagnostics.
    virtual int32_t getDcptSize(int32_t sessionId);
    virtual bool isMetal(int32_t sessionId);
    virtual int32_t getKeyboardMode(int32_t sessionId);
    virtual void setKeyboardMode(int32_t mode, int32_t sessionId);
    // The "-kb" layout text; false and nothing copied without a session.
    virtual bool getLayoutText(int32_t sessionId, std::wstring& text);
    virtual bool getBackingStoreFlag(int32_t sessionId);

    // The installed access, else the built-in one without sessions.
    static DisplaySessionAccess& get();
    // Installs access (null: the built-in one); answers the one it replaced.
    static DisplaySessionAccess* install(DisplaySessionAccess* access);
};

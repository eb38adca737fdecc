#pragma once

#include "DisplaySessionAccess.h"

// The display's questions answered by the client session component, found by
// session number in the client session map; a number the map does not hold
// gets the same answers as without a session.
class ClientSessionDisplayAccess : public DisplaySessionAccess {
public:
    bool isSeamless(int32_t sessionId) override;
    bool isMultiMonitor(int32_t sessionId) override;
    bool getDisplayBounds(int32_t sessionId, DisplayRect& bounds) override;
    void updateMonitors(int32_t sessionId) override;
    int32_t getDcptSize(int32_t sessionId) override;
    bool isMetal(int32_t sessionId) override;
    int32_t getKeyboardMode(int32_t sessionId) override;
    void setKeyboardMode(int32_t mode, int32_t sessionId) override;
    bool getLayoutText(int32_t sessionId, std::wstring& text) override;
    bool getBackingStoreFlag(int32_t sessionId) override;

    // The one the program installs.
    static ClientSessionDisplayAccess& instance();
};

/*
 * Forwards the display's questions to the free functions of the client session map, so display
 * code needs only the DisplaySessionAccess interface. The object holds no data: the session number
 * goes along with each call, and one instance serves all sessions.
 */
#include "ClientSessionDisplayAccess.h"

#include <cwchar>

#include "ClientSessionMap.h"
#include "Session_c.h"

bool ClientSessionDisplayAccess::isSeamless(int32_t sessionId) { return isClientSessionSeamless(sessionId); }

bool ClientSessionDisplayAccess::isMultiMonitor(int32_t sessionId) {
    return isClientSessionMultiMonitor(sessionId);
}

bool ClientSessionDisplayAccess::getDisplayBounds(int32_t sessionId, DisplayRect& bounds) {
    ClientSessionRect rect;
    // On failure bounds keeps the caller's values, as it is written only from a filled rect.
    if (!getClientSessionDisplayBounds(sessionId, rect)) return false;
    bounds.left = rect.left;
    bounds.top = rect.top;
    bounds.right = rect.right;
    bounds.bottom = rect.bottom;
    return true;
}

void ClientSessionDisplayAccess::updateMonitors(int32_t sessionId) { updateClientSessionMonitors(sessionId); }

int32_t ClientSessionDisplayAccess::getDcptSize(int32_t sessionId) {
    return getClientSessionDcptSize(sessionId);
}

bool ClientSessionDisplayAccess::isMetal(int32_t sessionId) { return isClientSessionMetal(sessionId); }

int32_t ClientSessionDisplayAccess::getKeyboardMode(int32_t sessionId) {
    return getClientSessionKeyboardMode(sessionId);
}

// The mode comes first and the session second; both are int32_t, so the compiler does not catch a
// swap.
void ClientSessionDisplayAccess::setKeyboardMode(int32_t mode, int32_t sessionId) {
    setClientSessionKeyboardMode(mode, sessionId);
}

bool ClientSessionDisplayAccess::getLayoutText(int32_t sessionId, std::wstring& text) {
    wchar_t buffer[Session_c::kLayoutChars] = {};
    if (!getClientSessionLayoutText(sessionId, buffer)) return false;
    // wcsnlen stops at the buffer's end, so a text that fills all kLayoutChars places without a
    // terminator is still read within bounds.
    text.assign(buffer, wcsnlen(buffer, Session_c::kLayoutChars));
    return true;
}

bool ClientSessionDisplayAccess::getBackingStoreFlag(int32_t sessionId) {
    return getClientSessionBackingStoreFlag(sessionId);
}

ClientSessionDisplayAccess& ClientSessionDisplayAccess::instance() {
    static ClientSessionDisplayAccess access;
    return access;
}

/*
 * Keeps a 1 by 1 helper window per session that can take the keyboard focus. The constructor
 * registers it under the session id, and handOverKeyWindow looks it up there to move the focus off
 * a given window.
 */
#include "DummyKeyWindowSDL.h"

#include <SDL.h>

#include <map>

#include "WindowOperationSDL.h"
#include "WindowSDL.h"

namespace {
// Main thread only.
std::map<int32_t, DummyKeyWindowSDL*>& dummies() {
    static std::map<int32_t, DummyKeyWindowSDL*> windows;
    return windows;
}
}  // namespace

DummyKeyWindowSDL::DummyKeyWindowSDL(int32_t sessionId) : m_sessionId(sessionId) {
    // Unmanaged and parked off screen: X gives the focus only to a mapped window.
    WindowOperationSDL::begin();
    m_window = SDL_CreateWindow(
        "", WindowSDL::kParkedX, 0, 1, 1,
        SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_SKIP_TASKBAR);
    WindowOperationSDL::end();
    DummyKeyWindowSDL*& slot = dummies()[sessionId];
    // The first window of a session keeps the slot; a second one stays unregistered.
    if (slot == nullptr) slot = this;
}

DummyKeyWindowSDL::~DummyKeyWindowSDL() {
    auto it = dummies().find(m_sessionId);
    // Only the registered window removes the entry, so destroying a second one leaves the first
    // findable.
    if (it != dummies().end() && it->second == this) dummies().erase(it);
    if (m_window != nullptr) SDL_DestroyWindow(m_window);
}

DummyKeyWindowSDL* DummyKeyWindowSDL::find(int32_t sessionId) {
    auto it = dummies().find(sessionId);
    return it == dummies().end() ? nullptr : it->second;
}

void DummyKeyWindowSDL::makeKey() {
    if (m_window == nullptr) return;
    WindowOperationSDL::begin();
    if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_SHOWN) == 0) SDL_ShowWindow(m_window);
    SDL_SetWindowInputFocus(m_window);
    WindowOperationSDL::end();
}

void DummyKeyWindowSDL::handOverKeyWindow(int32_t sessionId, SDL_Window* window) {
    // A window without the keyboard has nothing to hand over.
    if (window == nullptr || SDL_GetKeyboardFocus() != window) return;
    if (DummyKeyWindowSDL* dummy = find(sessionId)) dummy->makeKey();
}

/*
 * Keeps a host window's SDL window in step with its bounds, focus, menu entry and pixels.
 * invalidate grows a dirty rectangle and queues the window with WindowViewsSDL; drawView takes it
 * off that queue and draws through the texture presenter or the store. Two maps shared by all
 * windows hold, per session, the window with the focus and a fallback work area. Most overrides
 * call the base class first, because the steps after it use the state or SDL window it leaves
 * behind.
 */
#include "WindowMAC.h"

#include <SDL.h>

#include <algorithm>
#include <map>

#include "DisplayStateRegistry.h"
#include "DummyKeyWindowSDL.h"
#include "SessionDisplayState.h"
#include "TexturePresenterSDL.h"
#include "WindowMenuBarSDL.h"
#include "WindowOperationSDL.h"
#include "WindowViewsSDL.h"
#include "gfxBackingStoreMAC.h"

namespace {
// Main thread only, like every window operation.
std::map<int32_t, WindowMAC*>& focusWindows() {
    // The pointers are not owned, so the destructor has to erase a window's own entry or
    // getFocusWindow would return a destroyed object.
    static std::map<int32_t, WindowMAC*> windows;
    return windows;
}
std::map<int32_t, WindowMAC::Rect>& workAreas() {
    static std::map<int32_t, WindowMAC::Rect> areas;
    return areas;
}
}  // namespace

WindowMAC::WindowMAC() = default;

WindowMAC::~WindowMAC() {
    WindowMenuBarSDL::removeMenu(m_window, m_windowId);
    // Takes the window off the pending list, so no later repaint reaches a destroyed object.
    WindowViewsSDL::instance().forget(this);
    DummyKeyWindowSDL::handOverKeyWindow(m_sessionId, m_window);
    // The presenter's renderer goes before the window it draws into.
    m_presenter.reset();
    auto& focus = focusWindows();
    auto it = focus.find(m_sessionId);
    // The session's focus may have moved to another window, whose entry must stay.
    if (it != focus.end() && it->second == this) focus.erase(it);
}

WindowMAC* WindowMAC::getFocusWindow(int32_t sessionId) {
    auto it = focusWindows().find(sessionId);
    return it == focusWindows().end() ? nullptr : it->second;
}

void WindowMAC::setWorkArea(int32_t sessionId, Rect area) {
    // Edges are inclusive, so right equal to left is still an area one pixel wide.
    if (area.right < area.left)
        workAreas().erase(sessionId);
    else
        workAreas()[sessionId] = area;
}

// The display state wins, and only its first work area counts; the fallback map is read when there
// is no state or its list is empty.
bool WindowMAC::workArea(Rect& area) const {
    if (DisplayStateRegistry::exists()) {
        if (SessionDisplayState* state = DisplayStateRegistry::getInstance().findState(m_sessionId)) {
            const std::vector<DisplayRect>& areas = state->getWorkAreas();
            if (!areas.empty()) {
                area = Rect{areas[0].left, areas[0].top, areas[0].right, areas[0].bottom};
                return true;
            }
        }
    }
    auto it = workAreas().find(m_sessionId);
    if (it == workAreas().end()) return false;
    area = it->second;
    return true;
}

bool WindowMAC::getWindowFrame(int32_t& x, int32_t& y, int32_t& w, int32_t& h) {
    // Zeroed before the check, so invalidate, which ignores the result, still reads defined
    // values.
    x = y = w = h = 0;
    if (m_window == nullptr) return false;
    SDL_GetWindowPosition(m_window, &x, &y);
    SDL_GetWindowSize(m_window, &w, &h);
    return true;
}

void WindowMAC::setBounds(int64_t x, int64_t y, int64_t width, int64_t height) {
    bool moved = false, resized = false;
    // Runs before the early returns, so the new bounds are kept even without an SDL window or
    // while it is minimised.
    storeBounds(x, y, width, height, moved, resized);
    if (m_window == nullptr) return;
    if ((SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0) return;
    const bool empty = m_width <= 0 || m_height <= 0;
    // SDL takes no window of zero size, so an empty one becomes 1 by 1 and is parked at kParkedX.
    int32_t ex = empty ? kParkedX : m_x, ey = m_y;
    int32_t ew = empty ? 1 : m_width, eh = empty ? 1 : m_height;
    Rect a{};
    bool clamped = false;
    if (workArea(a)) {
        // Only a window that overhangs the area on all four sides is clamped, and only vertically.
        // With an area of 0 to 1439 by 25 to 874, a window at -4, 21 of 1448 by 858 overhangs
        // everywhere: its top becomes 25 and its height 874 - 25 + 1 = 850. The 64-bit sums keep
        // large coordinates from overflowing.
        if (ey < a.top && ey + int64_t{eh} > a.bottom && ex < a.left && ex + int64_t{ew} > a.right) {
            ey = static_cast<int32_t>(a.top);
            eh = static_cast<int32_t>(a.bottom - a.top + 1);
            clamped = true;
        }
    }
    // The clamp replaces values that storeBounds did not compare, so it forces both calls even
    // when the host's bounds are unchanged.
    if (moved || clamped) SDL_SetWindowPosition(m_window, ex, ey);
    if (resized || clamped) resizeSDLWindow(ew, eh);
    if (SDL_GetKeyboardFocus() == m_window) {
        // The rectangle starts at the window's bottom edge, so the input method's candidate list
        // opens below the content.
        SDL_Rect rect{0, eh, 200, 200};
        SDL_SetTextInputRect(&rect);
    }
}

void WindowMAC::show(bool visible, bool activate) {
    WindowSDL::show(visible, activate);
    WindowMAC* focus = getFocusWindow(m_sessionId);
    // Showing or hiding a window can move the keyboard focus, so the session's remembered window
    // takes it again.
    if (focus != nullptr) focus->setFocus();
    WindowMenuBarSDL::hideMenu(m_window, m_windowId, visible);
}

void WindowMAC::showPending() {
    // A request for a window that is already visible is dropped, without touching the focus.
    if (!m_showRequested || m_visible) {
        m_showRequested = false;
        return;
    }
    WindowSDL::showPending();
    WindowMAC* focus = getFocusWindow(m_sessionId);
    if (focus != nullptr) focus->setFocus();
}

void WindowMAC::makeWindowKey() {
    SDL_SetWindowInputFocus(m_window);
    // Restart text input so the input method follows the new window.
    SDL_StopTextInput();
    SDL_StartTextInput();
    int w = 0, h = 0;
    SDL_GetWindowSize(m_window, &w, &h);
    SDL_Rect rect{0, h, 200, 200};
    SDL_SetTextInputRect(&rect);
}

void WindowMAC::setFocus() {
    if (m_window == nullptr) return;
    // The bracket lets the main loop see the resulting focus events as the client's own.
    WindowOperationSDL::begin();
    makeWindowKey();
    WindowOperationSDL::end();
    focusWindows()[m_sessionId] = this;
}

void WindowMAC::restoreFocus() {
    WindowMAC* focus = getFocusWindow(m_sessionId);
    // Nothing is done when this window already has the session's focus or when the remembered one
    // has a menu.
    if (focus == nullptr || focus == this || focus->hasMenu()) return;
    focus->setFocus();
}

void WindowMAC::minimize() { SDL_MinimizeWindow(m_window); }

void WindowMAC::restore() { SDL_RestoreWindow(m_window); }

void WindowMAC::redrawWindowView() {
    m_redrawPending = true;
    WindowViewsSDL::instance().markPending(this);
}

void WindowMAC::drawView() {
    m_redrawPending = false;
    // Leaves the queue first, so a direct call is not followed by a second draw of the same
    // request.
    WindowViewsSDL::instance().forget(this);
    SessionDisplayState* state =
        DisplayStateRegistry::exists() ? DisplayStateRegistry::getInstance().findState(m_sessionId) : nullptr;
    auto* store = state != nullptr ? dynamic_cast<gfxBackingStoreMAC*>(state->getBackingStore()) : nullptr;
    // Every repaint ends the invalid state, also one that finds nothing to draw from.
    if (store == nullptr || m_window == nullptr) {
        clearInvalidate();
        return;
    }
    if (isUsingMetal()) {
        if (!m_presenter) m_presenter.reset(new TexturePresenterSDL(m_window));
        // False means that nothing was drawn, so the invalid state has to be ended here.
        if (!m_presenter->present(*store, state->getDesktopLeft(), state->getDesktopTop())) clearInvalidate();
        return;
    }
    const Rect d = m_dirty;
    if (d.right < d.left || d.bottom < d.top) {
        clearInvalidate();
        return;
    }
    // The dirty edges are inclusive and the store's right and bottom are exclusive: columns 9 to
    // 22 are passed as 9 and 23.
    store->drawWindowImage(m_window, d.left, d.top, d.right + 1, d.bottom + 1);
}

void WindowMAC::invalidate(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    m_invalid = true;
    int32_t fx = 0, fy = 0, fw = 0, fh = 0;
    getWindowFrame(fx, fy, fw, fh);
    // How far the window's real top lies from where the host put it.
    const int64_t dy = m_window != nullptr ? int64_t{m_y} - fy : 0;
    // The area grows by one pixel before and two after: left 10 and right 20 become 9 and 22. A
    // host top of 0 with a real top of 25 makes dy -25.
    const int64_t l = left - 1, r = right + 2, t = top + dy - 1, b = bottom + dy + 2;
    // Right and bottom are exclusive here, unlike in m_dirty: 9 + (20 - 10 + 4) = 23, one past r.
    m_redraw = Rect{l, t, l + (right - left + 4), t + (b - t + 1)};
    redrawWindowView();
    // The union works from the first call because an empty m_dirty is inverted, 32000 to -32000,
    // so any ordinary edge replaces it. After 9 to 22, an area of 49 to 62 gives 9 to 62, cut to
    // the window's size.
    m_dirty.left = std::max<int64_t>(0, std::min(m_dirty.left, l));
    m_dirty.top = std::max<int64_t>(0, std::min(m_dirty.top, t));
    m_dirty.right = std::min<int64_t>(int64_t{m_width} - 1, std::max(m_dirty.right, r));
    m_dirty.bottom = std::min<int64_t>(int64_t{m_height} - 1, std::max(m_dirty.bottom, b));
}

void WindowMAC::clearInvalidate() {
    WindowSDL::clearInvalidate();
    m_dirty = Rect{kEmptyLow, kEmptyLow, kEmptyHigh, kEmptyHigh};
}

// --- the mirrored menu -------------------------------------------------------------------------

void WindowMAC::create(int64_t windowId, AbstractWindow* owner, DisplayClient* display, int32_t flags,
                       int32_t extra) {
    WindowSDL::create(windowId, owner, display, flags, extra);
    // The first call also makes the menu-bar window, whose events belong inside the bracket.
    WindowOperationSDL::begin();
    WindowMenuBarSDL::buildWindowMenuBar(m_window, hasMenu(), m_windowId);
    WindowOperationSDL::end();
}

void WindowMAC::setTitle(const wchar_t* title, int32_t length) {
    WindowSDL::setTitle(title, length);
    // The menu entry shows the title exactly as the window does.
    if (m_window != nullptr)
        WindowMenuBarSDL::setMenuTitle(m_window, m_windowId, SDL_GetWindowTitle(m_window));
}

void WindowMAC::findMenuItem(int32_t item, int32_t flags) {
    WindowMenuBarSDL::findMenuItem(m_window, m_windowId, item, flags);
}

void WindowMAC::enableMenuItem(int32_t item, int32_t flags) {
    WindowMenuBarSDL::enableMenuItem(m_window, m_windowId, item, flags);
}

void WindowMAC::removeMenuItem(int32_t item, int32_t flags) {
    WindowMenuBarSDL::removeMenuItem(m_window, m_windowId, item, flags);
}

void WindowMAC::insertMenuItem(int32_t item, bool byPosition,
                               const DisplayObjectTables::MenuItemRecord& record, bool replace) {
    // replace comes last in this method but before item in the call; bool and integer convert
    // silently, so a mixed-up order would still compile.
    WindowMenuBarSDL::insertMenuItem(m_window, m_windowId, replace, item, byPosition, record);
}

void WindowMAC::checkMenuItem(int32_t item, int32_t flags) {
    WindowMenuBarSDL::checkMenuItem(m_window, m_windowId, item, flags);
}

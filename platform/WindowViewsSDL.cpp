/*
 * Gathers windows that want drawing, each at most once, and draws them in one pass. The list holds
 * bare pointers, so a window has to be passed to forget before it is destroyed.
 */
#include "WindowViewsSDL.h"

#include <algorithm>

#include "WindowMAC.h"

WindowViewsSDL& WindowViewsSDL::instance() {
    static WindowViewsSDL views;
    return views;
}

void WindowViewsSDL::markPending(WindowMAC* window) {
    if (window != nullptr && !isPending(window)) m_pending.push_back(window);
}

void WindowViewsSDL::forget(WindowMAC* window) {
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), window), m_pending.end());
}

bool WindowViewsSDL::isPending(const WindowMAC* window) const {
    return std::find(m_pending.begin(), m_pending.end(), window) != m_pending.end();
}

void WindowViewsSDL::redrawPending() {
    // Drawing one window can mark others (or destroy none): take the list first.
    std::vector<WindowMAC*> windows;
    // Windows marked during the pass join the emptied member list and wait for the next call.
    windows.swap(m_pending);
    for (WindowMAC* window : windows) window->drawView();
}

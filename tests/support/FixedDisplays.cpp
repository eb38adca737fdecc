/*
 * Serves screen rectangles from a fixed list and records desktop windows instead of opening them.
 * The constructor installs the object as the display source and the destructor puts the previous
 * one back, so nested instances must end in reverse order.
 */
#include "FixedDisplays.h"

namespace zvtest {

FixedDisplays::FixedDisplays(std::vector<Screen> screens) : m_screens(std::move(screens)) {
    // Window handles are pointers into this vector, so it must never reallocate.
    // createDesktopWindow therefore returns null once the reserved capacity is used up.
    m_windows.reserve(64);
    m_previous = SessionDisplayInformation::install(this);
}

FixedDisplays::~FixedDisplays() { SessionDisplayInformation::install(m_previous); }

bool FixedDisplays::displayBounds(int index, SessionDisplayRect& rect) {
    if (index < 0 || index >= displayCount()) return false;
    rect = m_screens[static_cast<size_t>(index)].bounds;
    return true;
}

bool FixedDisplays::usableBounds(int index, SessionDisplayRect& rect) {
    if (index < 0 || index >= displayCount() || !m_screens[static_cast<size_t>(index)].usableKnown)
        return false;
    rect = m_screens[static_cast<size_t>(index)].usable;
    return true;
}

void* FixedDisplays::createDesktopWindow(const SessionDisplayRect& rect, const std::string& title) {
    if (m_windows.size() == m_windows.capacity()) return nullptr;
    m_windows.push_back(Window{rect, title, false});
    return &m_windows.back();
}

bool FixedDisplays::windowSize(void* window, int32_t& w, int32_t& h) {
    auto* made = static_cast<Window*>(window);
    w = made->rect.w;
    h = made->rect.h;
    return true;
}

// The entry is only marked, which keeps the other handles valid and lets a test see the closed
// window.
void FixedDisplays::destroyDesktopWindow(void* window) { static_cast<Window*>(window)->destroyed = true; }

}  // namespace zvtest

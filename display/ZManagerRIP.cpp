#include "ZManagerRIP.h"

#include <algorithm>
#include <utility>

#include "AbstractWindow.h"

namespace {
// Window ids are the host's 32-bit values.
int32_t low32(int64_t id) { return static_cast<int32_t>(static_cast<uint64_t>(id) & 0xFFFFFFFFu); }
}  // namespace

ZManagerRIP::~ZManagerRIP() = default;

bool ZManagerRIP::isWindowVisible(AbstractWindow*) { return true; }

void ZManagerRIP::init(int32_t sessionId, WindowLookup windows) {
    m_sessionId = sessionId;
    m_windows = std::move(windows);
    m_ids.clear();
}

void ZManagerRIP::append(int64_t windowId) {
    const int32_t id = low32(windowId);
    // A second entry of one id would make every later move ambiguous.
    if (std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end()) return;
    m_ids.push_back(id);
}

void ZManagerRIP::remove(int64_t windowId) {
    const int32_t id = low32(windowId);
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it != m_ids.end()) m_ids.erase(it);
    if (m_ids.empty()) m_ids.shrink_to_fit();
}

void ZManagerRIP::moveToFront(int64_t windowId) {
    const int32_t id = low32(windowId);
    auto it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it == m_ids.end() || it == m_ids.begin()) return;
    std::rotate(m_ids.begin(), it, it + 1);
}

void ZManagerRIP::moveBehind(int64_t windowId, int64_t otherId) {
    const int32_t id = low32(windowId);
    const int32_t other = low32(otherId);
    if (id == other) return;
    auto idIt = std::find(m_ids.begin(), m_ids.end(), id);
    auto otherIt = std::find(m_ids.begin(), m_ids.end(), other);
    if (idIt == m_ids.end() || otherIt == m_ids.end()) return;
    if (idIt < otherIt) {
        // The id comes first: it ends up just in front of the other window.
        std::rotate(idIt, idIt + 1, otherIt);
    } else {
        // The other window comes first: the id ends up directly behind it.
        std::rotate(otherIt + 1, idIt, idIt + 1);
    }
}

void ZManagerRIP::load(const int64_t* ids, int32_t count) {
    if (ids == nullptr || count <= 0 || m_ids.empty()) return;
    if (static_cast<uint64_t>(count) > m_ids.size()) return;
    // The listed known ids come first in the host's order, the rest keep
    // their old order behind them.
    std::vector<int32_t> next;
    next.reserve(m_ids.size());
    for (int32_t i = 0; i < count; ++i) {
        const int32_t id = low32(ids[i]);
        if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end()) continue;
        if (std::find(next.begin(), next.end(), id) != next.end()) continue;
        next.push_back(id);
    }
    for (int32_t id : m_ids)
        if (std::find(next.begin(), next.end(), id) == next.end()) next.push_back(id);
    m_ids.swap(next);
}

void ZManagerRIP::apply() {}

void ZManagerRIP::invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (!m_windows || m_ids.empty()) return;
    if (right <= left || bottom <= top) return;
    for (int32_t id : m_ids) {
        AbstractWindow* window = findWindow(id);
        if (window == nullptr || !isWindowVisible(window)) continue;
        const int64_t wx = window->getX();
        const int64_t wy = window->getY();
        const int64_t ix0 = std::max(left, wx);
        const int64_t iy0 = std::max(top, wy);
        const int64_t ix1 = std::min(right, wx + window->getWidth());
        const int64_t iy1 = std::min(bottom, wy + window->getHeight());
        if (ix1 <= ix0 || iy1 <= iy0) continue;
        window->invalidate(ix0 - wx, iy0 - wy, ix1 - wx, iy1 - wy);
        // The windows behind cannot show any of a fully covered rectangle.
        if (ix0 == left && iy0 == top && ix1 == right && iy1 == bottom) return;
    }
}

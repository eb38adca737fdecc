#include "DCCursorManager.h"

#include <mutex>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CursorRIP.h"

namespace {
std::mutex g_mapMutex;
std::unique_ptr<std::map<uint32_t, std::unique_ptr<DCCursorManager>>> g_map;
DCCursorManager::FactoryMaker g_factoryMaker;
}  // namespace

DCCursorManager::DCCursorManager(int32_t sessionId, std::unique_ptr<DCCursorFactory> factory)
    : m_sessionId(sessionId), m_factory(std::move(factory)) {
    if (!m_factory) m_factory = std::make_unique<CursorFactory<CursorRIP>>();
}

DCCursorManager::~DCCursorManager() { destroyAll(); }

std::unique_ptr<DCCursor> DCCursorManager::makeCursor(AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                                                      int16_t hotX, int16_t hotY, int32_t type) {
    std::unique_ptr<DCCursor> cursor = m_factory->newCursor(m_sessionId);
    if (!cursor) return nullptr;
    if (!cursor->create(mask, colour, hotX, hotY, type)) {
        m_factory->deleteCursor(std::move(cursor));
        return nullptr;
    }
    return cursor;
}

bool DCCursorManager::createCursor(int64_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                                   int16_t hotX, int16_t hotY, int32_t type) {
    if (id == 0) return false;
    std::unique_ptr<DCCursor> cursor = makeCursor(mask, colour, hotX, hotY, type);
    if (!cursor) return false;
    auto it = m_cursors.find(id);
    if (it != m_cursors.end()) {
        // The replaced cursor must not stay current once it is gone.
        std::unique_ptr<DCCursor> old = std::move(it->second);
        it->second = std::move(cursor);
        releaseCursor(std::move(old));
    } else {
        m_cursors.emplace(id, std::move(cursor));
    }
    return true;
}

DCCursor* DCCursorManager::blankCursor() {
    if (!m_blank) m_blank = makeCursor(nullptr, nullptr, 0, 0, DCCursor::kTypeBlank);
    return m_blank.get();
}

DCCursor* DCCursorManager::lookupCursor(int64_t id) {
    if (id == 0) return blankCursor();
    auto it = m_cursors.find(id);
    if (it != m_cursors.end()) return it->second.get();
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    if (monitor)
        monitor->reportText(0x40000010u, 0x80000100u, L"Failed to lookup cursor %d in session %d",
                            static_cast<int32_t>(id), m_sessionId);
    return nullptr;
}

bool DCCursorManager::releaseCursor(std::unique_ptr<DCCursor> cursor) {
    if (!cursor) return false;
    if (cursor.get() == m_current) {
        m_current = nullptr;
        setDefaultCursor();
    }
    return m_factory->deleteCursor(std::move(cursor));
}

bool DCCursorManager::destroyCursor(int64_t id) {
    auto it = m_cursors.find(id);
    if (it == m_cursors.end()) return false;
    std::unique_ptr<DCCursor> cursor = std::move(it->second);
    m_cursors.erase(it);
    return releaseCursor(std::move(cursor));
}

bool DCCursorManager::isCursorValid(int64_t id) {
    DCCursor* cursor = lookupCursor(id);
    return cursor != nullptr && cursor->isValid();
}

bool DCCursorManager::reset() {
    m_counterSet = false;
    bool ok = true;
    while (!m_cursors.empty()) {
        std::unique_ptr<DCCursor> cursor = std::move(m_cursors.begin()->second);
        m_cursors.erase(m_cursors.begin());
        ok = releaseCursor(std::move(cursor)) && ok;
    }
    return ok;
}

bool DCCursorManager::setCursor(int64_t id) {
    DCCursor* cursor = lookupCursor(id);
    if (cursor == nullptr) return setDefaultCursor();
    if (m_displayCounter >= 0 && !cursor->activate()) return false;
    m_current = cursor;
    return true;
}

bool DCCursorManager::setDefaultCursor() {
    if (!m_default) m_default = makeCursor(nullptr, nullptr, 0, 0, DCCursor::kTypeArrow);
    if (!m_default) return false;
    if (m_displayCounter >= 0 && !m_default->activate()) return false;
    m_current = m_default.get();
    return true;
}

bool DCCursorManager::showBlank() {
    DCCursor* blank = blankCursor();
    return blank != nullptr && blank->activate();
}

bool DCCursorManager::showCursor(bool show, bool absolute) {
    if (absolute) {
        m_counterSet = true;
        if (show) {
            m_displayCounter = 0;
            return m_current != nullptr && m_current->activate();
        }
        m_displayCounter = -1;
        return showBlank();
    }
    if (show) {
        if (!m_counterSet) {
            m_counterSet = true;
            m_displayCounter = 0;
            return m_current != nullptr && m_current->activate();
        }
        if (++m_displayCounter == 0) return m_current != nullptr && m_current->activate();
        return true;
    }
    if (!m_counterSet) {
        m_counterSet = true;
        m_displayCounter = -1;
        return showBlank();
    }
    if (--m_displayCounter == -1) return showBlank();
    return true;
}

bool DCCursorManager::destroyAll() {
    m_current = nullptr;
    bool ok = true;
    while (!m_cursors.empty()) {
        std::unique_ptr<DCCursor> cursor = std::move(m_cursors.begin()->second);
        m_cursors.erase(m_cursors.begin());
        ok = m_factory->deleteCursor(std::move(cursor)) && ok;
    }
    if (m_blank) ok = m_factory->deleteCursor(std::move(m_blank)) && ok;
    if (m_default) ok = m_factory->deleteCursor(std::move(m_default)) && ok;
    m_current = nullptr;
    return ok;
}

void DCCursorManager::setFactoryMaker(FactoryMaker maker) {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    g_factoryMaker = std::move(maker);
}

void DCCursorManager::createCursorManagerMap() {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    if (!g_map) g_map = std::make_unique<std::map<uint32_t, std::unique_ptr<DCCursorManager>>>();
}

void DCCursorManager::destroyCursorManagerMap() {
    std::unique_ptr<std::map<uint32_t, std::unique_ptr<DCCursorManager>>> map;
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        map = std::move(g_map);
    }
    if (map)
        for (auto& entry : *map) entry.second->destroyAll();
}

DCCursorManager* DCCursorManager::getCursorManager(int32_t sessionId) {
    std::lock_guard<std::mutex> lock(g_mapMutex);
    if (!g_map) return nullptr;
    auto& slot = (*g_map)[static_cast<uint32_t>(sessionId)];
    if (!slot)
        slot = std::make_unique<DCCursorManager>(sessionId, g_factoryMaker ? g_factoryMaker() : nullptr);
    return slot.get();
}

void DCCursorManager::removeCursorManager(int32_t sessionId) {
    std::unique_ptr<DCCursorManager> manager;
    {
        std::lock_guard<std::mutex> lock(g_mapMutex);
        if (!g_map) return;
        auto it = g_map->find(static_cast<uint32_t>(sessionId));
        if (it == g_map->end()) return;
        manager = std::move(it->second);
        g_map->erase(it);
    }
    manager->destroyAll();
}

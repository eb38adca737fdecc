#pragma once

#include <cstdint>
#include <vector>

#include "ZManager.h"

// The host's front-to-back order of a session's window ids. Ids it does not
// hold are ignored, so the order always stays a list of distinct known ids.
class ZManagerRIP : public ZManager {
public:
    ~ZManagerRIP() override;

    void init(int32_t sessionId, WindowLookup windows) override;
    void append(int64_t windowId) override;
    void remove(int64_t windowId) override;
    void moveToFront(int64_t windowId) override;
    void moveBehind(int64_t windowId, int64_t otherId) override;
    // The low 32 bits of each value are the window id.
    void load(const int64_t* windowIds, int32_t count) override;
    // Nothing to arrange without local windows.
    void apply() override;
    // Invalidates the visible windows under the rectangle, front to back.
    void invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom) override;

    const std::vector<int32_t>& getIds() const { return m_ids; }
    uint32_t getCount() const { return static_cast<uint32_t>(m_ids.size()); }
    int32_t getSessionId() const { return m_sessionId; }

protected:
    AbstractWindow* findWindow(int32_t id) const { return m_windows ? m_windows(id) : nullptr; }
    // Whether a window shows on screen; every window does here.
    virtual bool isWindowVisible(AbstractWindow* window);

private:
    int32_t m_sessionId = 0;
    std::vector<int32_t> m_ids;
    WindowLookup m_windows;
};

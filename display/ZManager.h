#pragma once

#include <cstdint>
#include <functional>

class AbstractWindow;

// The stacking order of a session's top-level windows, front first.
class ZManager {
public:
    // Finds a window of the session's windows table by id (null for none).
    typedef std::function<AbstractWindow*(int64_t windowId)> WindowLookup;

    virtual ~ZManager() = default;
    virtual void init(int32_t sessionId, WindowLookup windows) = 0;
    virtual void append(int64_t windowId) = 0;
    virtual void remove(int64_t windowId) = 0;
    virtual void moveBehind(int64_t windowId, int64_t otherId) = 0;
    virtual void moveToFront(int64_t windowId) = 0;
    // Replaces the order with the list (front first).
    virtual void load(const int64_t* windowIds, int32_t count) = 0;
    // Puts the windows on screen in the stored order.
    virtual void apply() = 0;
    // A changed screen rectangle in a seamless session (right, bottom exclusive).
    virtual void invalidateScreenRect(int64_t, int64_t, int64_t, int64_t) {}
};

#pragma once

#include <cstdint>

class RenderWindow;

// How the stacking order finds a session's windows by id; the window table of
// the display object tables implements it.
class ZWindowTable {
public:
    virtual ~ZWindowTable() = default;
    // Null for an id that names no window.
    virtual RenderWindow* findWindow(int32_t id) = 0;
    virtual bool isWindowVisible(int32_t id) = 0;
};

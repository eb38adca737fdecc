#pragma once

#include <vector>

#include "MainLoopHandlers.h"

class WindowMAC;

// The host windows whose views wait to be drawn. A window asks to be drawn
// again as often as the host draws into it; the main loop draws each waiting
// window once after the batch, through its window surface or, with "-metal",
// through its texture presenter. Main thread only.
class WindowViewsSDL : public RedrawHandler {
public:
    static WindowViewsSDL& instance();

    void markPending(WindowMAC* window);
    void forget(WindowMAC* window);
    bool isPending(const WindowMAC* window) const;
    void redrawPending() override;

private:
    std::vector<WindowMAC*> m_pending;  // not owned; in the order they asked
};

/*
 * Carries a stacking order over to the local SDL windows. The list of ids comes from the base
 * class; apply walks it once, skips entries without a visible SDL window, and hands the rest to
 * the orderer between a begin and an end call of WindowOperationSDL.
 */
#include "ZManagerSDL.h"

#include <SDL.h>

#include "AbstractWindow.h"
#include "SDLWindowHolder.h"
#include "WindowOperationSDL.h"
#include "WindowOrdererX11.h"

namespace {
bool shows(SDLWindowHolder* holder) {
    return holder != nullptr && holder->getSDLWindow() != nullptr &&
           (holder->getSDLWindowFlags() & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}
}  // namespace

ZManagerSDL::ZManagerSDL(std::unique_ptr<WindowOrderer> orderer) : m_orderer(std::move(orderer)) {
    if (!m_orderer) m_orderer = std::make_unique<WindowOrdererX11>();
}

ZManagerSDL::~ZManagerSDL() = default;

bool ZManagerSDL::isWindowVisible(AbstractWindow* window) {
    auto* holder = dynamic_cast<SDLWindowHolder*>(window);
    // A window without a local window (a windowless session) counts as shown.
    if (holder == nullptr || holder->getSDLWindow() == nullptr) return true;
    return shows(holder);
}

void ZManagerSDL::apply() {
    WindowOperationSDL::begin();
    SDL_Window* previous = nullptr;
    for (int32_t id : getIds()) {
        auto* holder = dynamic_cast<SDLWindowHolder*>(findWindow(id));
        if (!shows(holder)) continue;
        SDL_Window* window = holder->getSDLWindow();
        // The list runs front to back: for ids 3, 7, 5 with 7 minimised, 3 goes to the front and 5
        // directly under 3, as skipped windows never become previous.
        if (previous == nullptr)
            m_orderer->orderFrontRegardless(window);
        else
            m_orderer->orderBelow(window, previous);
        previous = window;
    }
    WindowOperationSDL::end();
}

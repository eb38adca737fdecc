#include "ZManagerSDL.h"

#include <SDL.h>

#include "SDLWindowHolder.h"
#include "WindowOperationSDL.h"
#include "WindowOrdererX11.h"
#include "ZWindowTable.h"
#include "renderer/RenderWindow.h"

ZManagerSDL::ZManagerSDL(std::unique_ptr<WindowOrderer> orderer) : m_orderer(std::move(orderer)) {
    if (!m_orderer) m_orderer = std::make_unique<WindowOrdererX11>();
}

ZManagerSDL::~ZManagerSDL() = default;

void ZManagerSDL::apply() {
    WindowOperationSDL::begin();
    ZWindowTable* windows = getWindows();
    SDL_Window* previous = nullptr;
    if (windows != nullptr) {
        for (int32_t id : getIds()) {
            auto* holder = dynamic_cast<SDLWindowHolder*>(windows->findWindow(id));
            if (holder == nullptr) continue;
            SDL_Window* window = holder->getSDLWindow();
            if (window == nullptr) continue;
            if ((holder->getSDLWindowFlags() & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) != 0) continue;
            if (previous == nullptr)
                m_orderer->orderFrontRegardless(window);
            else
                m_orderer->orderBelow(window, previous);
            previous = window;
        }
    }
    WindowOperationSDL::end();
}

#pragma once

#include "WindowOrderer.h"

// Restacks through the X server; does nothing for windows on another video
// driver (such as the dummy driver).
class WindowOrdererX11 : public WindowOrderer {
public:
    void orderFrontRegardless(SDL_Window* window) override;
    void orderBelow(SDL_Window* window, SDL_Window* above) override;
};

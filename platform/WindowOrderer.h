#pragma once

struct SDL_Window;

// Restacks local windows without giving them the focus.
class WindowOrderer {
public:
    virtual ~WindowOrderer() = default;
    virtual void orderFrontRegardless(SDL_Window* window) = 0;
    // Puts the window directly behind the other one.
    virtual void orderBelow(SDL_Window* window, SDL_Window* above) = 0;
};

#pragma once

#include <cstdint>

struct SDL_Window;

// A remote window that owns a local SDL window.
class SDLWindowHolder {
public:
    virtual ~SDLWindowHolder() = default;
    virtual SDL_Window* getSDLWindow() = 0;
    // SDL's flags of the window (hidden 0x8, minimised 0x40).
    virtual uint32_t getSDLWindowFlags();
};

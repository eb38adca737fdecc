#pragma once

#include <SDL.h>

// The security alert's images, drawn here since the platform has no stock
// ones: a caution triangle and the green and red status dots. Each answers a
// new RGBA surface (null when SDL cannot make one) for a DialogImage to own.
class SecurityImagesSDL {
public:
    static SDL_Surface* createCaution(int size);
    static SDL_Surface* createStatus(bool available, int size);
};

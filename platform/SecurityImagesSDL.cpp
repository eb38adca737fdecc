/*
 * Paints the alert's images pixel by pixel into new surfaces that start fully transparent. Each
 * pixel's centre is tested against a simple shape, a triangle or a circle, and pixels outside it
 * are left untouched.
 */
#include "SecurityImagesSDL.h"

#include <cmath>
#include <cstdint>

namespace {

// Does no range check: x and y must lie within the surface. RGBA32 means the byte order R, G, B, A
// on any machine, and pitch allows for padded rows.
void put(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

SDL_Surface* blank(int size) {
    if (size <= 0) return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
    if (s != nullptr) SDL_memset(s->pixels, 0, static_cast<size_t>(s->pitch) * static_cast<size_t>(size));
    return s;
}

}  // namespace

SDL_Surface* SecurityImagesSDL::createCaution(int size) {
    SDL_Surface* s = blank(size);
    if (s == nullptr) return nullptr;
    const double half = size / 2.0;
    for (int y = 0; y < size; ++y) {
        // The triangle widens from its tip at the top to the full width at the bottom.
        const double reach = half * (y + 1) / size;
        for (int x = 0; x < size; ++x) {
            const double dx = std::fabs(x + 0.5 - half);
            // At size 50, row 0 has a reach of 0.5 and keeps columns 24 and 25; row 49 has 25 and
            // keeps them all.
            if (dx > reach) continue;
            const bool edge = dx > reach - 2.0 || y >= size - 2;
            // The exclamation mark is a bar above a dot: at size 50, columns 21 to 28 in rows 18
            // to 34 and 40 to 43.
            const bool mark = dx < size / 14.0 &&
                              ((y > size * 0.35 && y < size * 0.7) || (y > size * 0.78 && y < size * 0.88));
            if (edge || mark)
                put(s, x, y, 40, 40, 40);
            else
                put(s, x, y, 250, 200, 30);
        }
    }
    return s;
}

SDL_Surface* SecurityImagesSDL::createStatus(bool available, int size) {
    SDL_Surface* s = blank(size);
    if (s == nullptr) return nullptr;
    const double centre = size / 2.0;
    // At size 50 the radius is 15, a dot 30 pixels across with a clear margin.
    const double radius = size * 0.3;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x + 0.5 - centre;
            const double dy = y + 0.5 - centre;
            if (dx * dx + dy * dy > radius * radius) continue;
            if (available)
                put(s, x, y, 40, 180, 60);
            else
                put(s, x, y, 215, 40, 40);
        }
    }
    return s;
}

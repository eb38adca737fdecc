/*
 * Shows an owned surface scaled into the control's frame, and can draw a simple icon for it.
 */
#include "DialogImage.h"

#include "DialogPainter.h"

DialogImage::~DialogImage() {
    if (surface_ != nullptr) SDL_FreeSurface(surface_);
}

void DialogImage::setSurface(SDL_Surface* surface) {
    // Setting the same surface again must not free it, as it is about to be kept.
    if (surface_ != nullptr && surface_ != surface) SDL_FreeSurface(surface_);
    surface_ = surface;
    changed();
}

// The caller owns the result, which is null for a size below 1 or when SDL cannot create it.
SDL_Surface* DialogImage::createApplicationIcon(int size) {
    if (size <= 0) return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
    if (s == nullptr) return nullptr;
    // A screen on a stand: the client shows a remote desktop.
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0));
    // The parts are laid out from a tenth of the size. For 100, the bezel is 80 by 60 at (10, 10),
    // the neck spans rows 70 to 84 and the foot rows 85 to 94.
    int m = size / 10;
    SDL_Rect bezel{m, m, size - 2 * m, (size * 6) / 10};
    SDL_FillRect(s, &bezel, SDL_MapRGBA(s->format, 40, 60, 90, 255));
    SDL_Rect screen{bezel.x + m, bezel.y + m, bezel.w - 2 * m, bezel.h - 2 * m};
    SDL_FillRect(s, &screen, SDL_MapRGBA(s->format, 70, 150, 230, 255));
    SDL_Rect neck{size / 2 - m, bezel.y + bezel.h, 2 * m, m + m / 2};
    SDL_FillRect(s, &neck, SDL_MapRGBA(s->format, 40, 60, 90, 255));
    SDL_Rect foot{size / 4, neck.y + neck.h, size / 2, m};
    SDL_FillRect(s, &foot, SDL_MapRGBA(s->format, 40, 60, 90, 255));
    return s;
}

void DialogImage::draw(DialogPainter& painter) { painter.image(surface_, pixelRect()); }

/*
 * Shows a hollow grey frame by cutting a borderless window down to the frame's four edges. The
 * window is made hidden, once, at the full overlay size. Each new frame is flipped to top-down
 * coordinates and painted into a fresh transparent surface, which then serves both as the window's
 * shape mask and as its picture. The window becomes visible with the first frame.
 */
#include "OverlayWindowSDL.h"

#include <SDL.h>
#include <SDL_shape.h>

#include <algorithm>

#include "SessionDisplayState.h"

OverlayWindowSDL::OverlayWindowSDL(SDL_Window* window, int64_t width, int64_t height)
    : m_window(window), m_width(width), m_height(height) {}

OverlayWindowSDL::~OverlayWindowSDL() {
    if (m_window != nullptr) SDL_DestroyWindow(m_window);
}

OverlayWindowSDL::Rect OverlayWindowSDL::toWindowRect(int64_t overlayHeight, int64_t x, int64_t y,
                                                      int64_t width, int64_t height) {
    // y + height is the frame's upper edge counted from below: in an overlay 100 high, y 10 and
    // height 20 give a top of 70.
    return Rect{x, overlayHeight - (y + height), width, height};
}

std::unique_ptr<OverlayWindowSDL> OverlayWindowSDL::create(int64_t screenLeft, int64_t screenTop,
                                                           int64_t width, int64_t height) {
    // Checked in 64 bits, before the size is narrowed for SDL.
    if (!SessionDisplayState::isBackingStoreSizeAllowed(width, height)) return nullptr;
    SDL_Window* window = SDL_CreateShapedWindow(
        "", static_cast<unsigned>(screenLeft), static_cast<unsigned>(screenTop), static_cast<unsigned>(width),
        static_cast<unsigned>(height),
        SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return nullptr;
    // Shaped windows are made off screen; put this one where it belongs.
    SDL_SetWindowPosition(window, static_cast<int>(screenLeft), static_cast<int>(screenTop));
    return std::unique_ptr<OverlayWindowSDL>(new OverlayWindowSDL(window, width, height));
}

void OverlayWindowSDL::showOverlayFrame(int64_t x, int64_t y, int64_t width, int64_t height) {
    const Rect r = toWindowRect(m_height, x, y, width, height);
    SDL_Surface* shape = SDL_CreateRGBSurfaceWithFormat(
        0, static_cast<int>(m_width), static_cast<int>(m_height), 32, SDL_PIXELFORMAT_ARGB8888);
    if (shape == nullptr) return;
    // Alpha 0 everywhere keeps all but the edges painted below out of the shape.
    SDL_FillRect(shape, nullptr, 0);
    const Uint32 grey = SDL_MapRGBA(shape->format, kGrey, kGrey, kGrey, 0xFF);
    const int64_t f = kFrameWidth;
    // The strips are clipped to the frame, so a thin one does not spill over: with height 2, the
    // top and bottom strips are both 2 high and start at r.y.
    const SDL_Rect edges[4] = {
        {int(r.x), int(r.y), int(r.width), int(std::min<int64_t>(f, r.height))},
        {int(r.x), int(r.y + r.height - std::min<int64_t>(f, r.height)), int(r.width),
         int(std::min<int64_t>(f, r.height))},
        {int(r.x), int(r.y), int(std::min<int64_t>(f, r.width)), int(r.height)},
        {int(r.x + r.width - std::min<int64_t>(f, r.width)), int(r.y), int(std::min<int64_t>(f, r.width)),
         int(r.height)},
    };
    if (r.width > 0 && r.height > 0) SDL_FillRects(shape, edges, 4, grey);
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    // With a cutoff of 1, alpha 0 falls outside the shape and the edges' 255 inside.
    mode.parameters.binarizationCutoff = 1;
    SDL_SetWindowShape(m_window, shape, &mode);
    SDL_Surface* target = SDL_GetWindowSurface(m_window);
    if (target != nullptr) {
        SDL_BlitSurface(shape, nullptr, target, nullptr);
        SDL_UpdateWindowSurface(m_window);
    }
    SDL_FreeSurface(shape);
    SDL_ShowWindow(m_window);
}

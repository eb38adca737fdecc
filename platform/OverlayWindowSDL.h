#pragma once

#include <cstdint>
#include <memory>

#include "renderer/RenderOverlay.h"

struct SDL_Window;

// A borderless window over part of the session's display bounds that shows
// only a 3-pixel frame: shaped where X11 allows it, so the windows under it
// stay visible.
class OverlayWindowSDL : public RenderOverlay {
public:
    struct Rect {
        int64_t x, y, width, height;
    };
    static constexpr int kFrameWidth = 3;
    static constexpr uint8_t kGrey = 0x66;  // 60 % towards black

    // At SDL screen coordinates (top-left origin); null when no such window
    // can be made (the frame is then not shown).
    static std::unique_ptr<OverlayWindowSDL> create(int64_t screenLeft, int64_t screenTop, int64_t width,
                                                    int64_t height);
    ~OverlayWindowSDL() override;

    // (x, y) counted upwards from the overlay's lower edge.
    void showOverlayFrame(int64_t x, int64_t y, int64_t width, int64_t height) override;

    // The frame in the window's top-down coordinates.
    static Rect toWindowRect(int64_t overlayHeight, int64_t x, int64_t y, int64_t width, int64_t height);

private:
    OverlayWindowSDL(SDL_Window* window, int64_t width, int64_t height);

    SDL_Window* m_window;  // owned
    int64_t m_width, m_height;
};

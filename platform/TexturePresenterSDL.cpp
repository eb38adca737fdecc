/*
 * Draws one window's share of the backing store in two steps: the dirty pixels go into a texture
 * as large as the store, then the window's whole rectangle is copied from the texture to the
 * renderer. Dirty edges arrive relative to the window and are moved into store coordinates before
 * clipping. The texture lives on between calls, so pixels outside the dirty part come from earlier
 * uploads.
 */
#include "TexturePresenterSDL.h"

#include <SDL.h>

#include <algorithm>

#include "gfxBackingStoreMAC.h"

TexturePresenterSDL::TexturePresenterSDL(SDL_Window* window, uint32_t rendererFlags) : m_window(window) {
    if (m_window != nullptr) m_renderer = SDL_CreateRenderer(m_window, -1, rendererFlags);
}

TexturePresenterSDL::~TexturePresenterSDL() {
    // SDL frees a renderer's textures along with it, so the texture has to go first.
    if (m_texture != nullptr) SDL_DestroyTexture(m_texture);
    if (m_renderer != nullptr) SDL_DestroyRenderer(m_renderer);
}

float TexturePresenterSDL::getScale() const {
    int ow = 0, oh = 0, ww = 0, wh = 0;
    if (m_renderer == nullptr || SDL_GetRendererOutputSize(m_renderer, &ow, &oh) != 0) return 1.0f;
    SDL_GetWindowSize(m_window, &ww, &wh);
    // An output 1600 pixels wide for a window 800 wide gives 2.0; a zero width gives 1.0 instead
    // of a division by zero.
    return ww > 0 ? static_cast<float>(ow) / static_cast<float>(ww) : 1.0f;
}

bool TexturePresenterSDL::ensureTexture(int32_t width, int32_t height) {
    if (m_texture != nullptr && width == m_textureWidth && height == m_textureHeight) return true;
    if (m_texture != nullptr) SDL_DestroyTexture(m_texture);
    m_texture =
        SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    // A failed creation records size 0 by 0 beside the null texture, so the next call tries again.
    m_textureWidth = m_texture != nullptr ? width : 0;
    m_textureHeight = m_texture != nullptr ? height : 0;
    return m_texture != nullptr;
}

bool TexturePresenterSDL::present(gfxBackingStoreMAC& store, int64_t desktopLeft, int64_t desktopTop) {
    if (m_renderer == nullptr) return false;
    const gfxBackingStoreMAC::ImageSource source = store.getWindowImageSource(m_window);
    if (!source.isRemoteWindow || source.pixels == nullptr) return false;
    // Edges are inclusive: right equal to left is one column, right below left is empty.
    if (source.dirtyRight < source.dirtyLeft || source.dirtyBottom < source.dirtyTop) return false;
    if (!ensureTexture(source.storeWidth, source.storeHeight)) return false;
    // The window's real place in the store.
    int fx = 0, fy = 0;
    SDL_GetWindowPosition(m_window, &fx, &fy);
    // Desktop left 100 and window left 150 give cx 50, so dirty columns 10 to 19 become store
    // columns 60 to 69, a region 10 wide.
    const int64_t cx = int64_t{fx} - desktopLeft, g = int64_t{fy} - desktopTop;
    const int64_t x0 = std::max<int64_t>(0, cx + source.dirtyLeft);
    const int64_t x1 = std::min<int64_t>(m_textureWidth - 1, cx + source.dirtyRight);
    const int64_t y0 = std::max<int64_t>(0, g + source.dirtyTop);
    const int64_t y1 = std::min<int64_t>(m_textureHeight - 1, g + source.dirtyBottom);
    if (x1 < x0 || y1 < y0) return false;
    const SDL_Rect region{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0 + 1),
                          static_cast<int>(y1 - y0 + 1)};
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.pixels) + source.pitch * y0 + 4 * x0;
    if (SDL_UpdateTexture(m_texture, &region, bytes, static_cast<int>(source.pitch)) != 0) return false;
    int ww = 0, wh = 0;
    SDL_GetWindowSize(m_window, &ww, &wh);
    // Only the part of the window inside the store comes from the texture,
    // at its own place in the window (SDL would stretch a clipped source).
    const SDL_Rect part{static_cast<int>(cx), static_cast<int>(g), ww, wh};
    const SDL_Rect storeRect{0, 0, m_textureWidth, m_textureHeight};
    SDL_Rect inside;
    if (!SDL_IntersectRect(&part, &storeRect, &inside)) return false;
    const float scale = getScale();
    // A window hanging 20 off the store's left has cx -20 and inside.x 0, so at scale 2 drawing
    // starts at output pixel 40.
    const SDL_Rect target{static_cast<int>((inside.x - cx) * scale), static_cast<int>((inside.y - g) * scale),
                          static_cast<int>(inside.w * scale), static_cast<int>(inside.h * scale)};
    SDL_RenderCopy(m_renderer, m_texture, &inside, &target);
    SDL_RenderPresent(m_renderer);
    return true;
}

/*
 * Holds a session's desktop pixels in one array, with an SDL surface laid over it, and copies from
 * there to local windows. create has to succeed first; until then the drawing methods find no
 * surface and return. Window positions are in screen coordinates, so the session's desktop origin
 * is subtracted to find a window's place in the store. The function that names the desktop window
 * is shared by all stores and guarded by a mutex.
 */
#include "gfxBackingStoreMAC.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "WindowMAC.h"
#include "renderer/RenderSession.h"
#include "renderer/RenderSessionRegistry.h"

namespace {
std::mutex g_sourceMutex;
gfxBackingStoreMAC::DesktopWindowSource g_desktopWindows;

SDL_Window* desktopWindow(int32_t sessionId) {
    // The lock stays held while the source runs, so a source must not call setDesktopWindowSource,
    // which takes the same mutex.
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return g_desktopWindows ? g_desktopWindows(sessionId) : nullptr;
}
}  // namespace

gfxBackingStoreMAC::gfxBackingStoreMAC() = default;

gfxBackingStoreMAC::~gfxBackingStoreMAC() {
    // The surface only borrows the array, so it goes first and the pixels after it.
    if (m_surface != nullptr) SDL_FreeSurface(m_surface);
    freeSurfacePixels(m_pixels);
}

void gfxBackingStoreMAC::setDesktopWindowSource(DesktopWindowSource source) {
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_desktopWindows = std::move(source);
}

// Replaces the array when asked to, when the size differs or when there is none yet; otherwise the
// pixels stay as they are. A failed allocation returns before any member has changed, so the old
// store remains usable.
bool gfxBackingStoreMAC::create(int32_t width, int32_t height, int32_t sessionId, bool allocate) {
    // A store whose array does not match its size would be read past its end.
    const bool sizeChanged = width != m_width || height != m_height || !hasPixels();
    if (allocate || sizeChanged) {
        SurfacePixels next = allocateSurfacePixels(width, height);
        if (!next.pixels) return false;
        // Keeps the old image's top left part unless a fresh array was asked for. Going from
        // 800x600 to 1024x500 copies 500 rows, each cut to the smaller pitch; the two pitches
        // differ, so the rows cannot be copied as one block.
        if (!allocate && hasPixels()) {
            const int64_t rows = std::min<int64_t>(height, m_height);
            const int64_t bytes = std::min<int64_t>(next.pitch, m_pixels.pitch);
            for (int64_t y = 0; y < rows; ++y)
                std::memcpy(reinterpret_cast<uint8_t*>(next.pixels.get()) + y * next.pitch,
                            reinterpret_cast<const uint8_t*>(m_pixels.pixels.get()) + y * m_pixels.pitch,
                            static_cast<size_t>(bytes));
        }
        // The old array is freed only now, after its rows were copied, and after the surface that
        // points into it.
        if (m_surface != nullptr) SDL_FreeSurface(m_surface);
        m_surface = nullptr;
        freeSurfacePixels(m_pixels);
        m_pixels = std::move(next);
        m_surface =
            SDL_CreateRGBSurfaceWithFormatFrom(m_pixels.pixels.get(), width, height, 32,
                                               static_cast<int>(m_pixels.pitch), SDL_PIXELFORMAT_ABGR8888);
    }
    m_width = width;
    m_height = height;
    m_sessionId = sessionId;
    // The whole area is marked dirty even when the array was kept.
    if (RenderSession* session = RenderSessionRegistry::find(sessionId))
        session->mergeDirtyRect(0, 0, width, height);
    return true;
}

SDL_Window* gfxBackingStoreMAC::getDesktopWindow() const { return desktopWindow(m_sessionId); }

void gfxBackingStoreMAC::present() {
    SDL_Window* window = desktopWindow(m_sessionId);
    if (window == nullptr || m_surface == nullptr) return;
    // Fetched anew on each call, because SDL invalidates a window's surface when the window is
    // resized.
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) return;
    SDL_BlitSurface(m_surface, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(window);
}

// The origin stays 0, 0 when the session is not registered, so screen and store coordinates then
// coincide.
void gfxBackingStoreMAC::desktopOrigin(int64_t& left, int64_t& top) {
    left = 0;
    top = 0;
    if (RenderSession* session = RenderSessionRegistry::find(m_sessionId)) {
        left = session->getDesktopLeft();
        top = session->getDesktopTop();
    }
}

void gfxBackingStoreMAC::updateWindow(SDL_Window* window) {
    WindowSDL* remote = WindowSDL::fromSDLWindow(window);
    if (remote == nullptr) return;
    remote->invalidate(0, 0, remote->getWidth(), remote->getHeight());
    if (auto* refined = dynamic_cast<WindowMAC*>(remote)) refined->redrawWindowView();
}

void gfxBackingStoreMAC::drawWindowImage(SDL_Window* window, int64_t left, int64_t top, int64_t right,
                                         int64_t bottom) {
    WindowSDL* remote = WindowSDL::fromSDLWindow(window);
    if (remote == nullptr) return;
    // Every repaint ends the window's invalid state, also one with nothing to draw.
    struct Clear {
        WindowSDL* w;
        ~Clear() { w->clearInvalidate(); }
    } clear{remote};
    if (m_surface == nullptr) return;
    int64_t dl = 0, dt = 0;
    desktopOrigin(dl, dt);
    int fx = 0, fy = 0;
    SDL_GetWindowPosition(window, &fx, &fy);
    // The window's real place on screen, which the window manager may have changed.
    const int64_t ox = int64_t{fx} - dl, oy = int64_t{fy} - dt;
    // Shifts the rectangle from window to store coordinates. With the window at x 150 and the
    // desktop's left edge at 100, ox is 50 and the columns 0 to 200 become 50 to 250.
    int64_t sl = left + ox, st = top + oy, sr = right + ox, sb = bottom + oy;
    if (sl >= m_width || st >= m_height || sr <= 0 || sb <= 0) return;
    sl = std::max<int64_t>(sl, 0);
    st = std::max<int64_t>(st, 0);
    sr = std::min<int64_t>(sr, m_width);
    sb = std::min<int64_t>(sb, m_height);
    if (sr <= sl || sb <= st) return;
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (target == nullptr) return;
    SDL_Rect src{static_cast<int>(sl), static_cast<int>(st), static_cast<int>(sr - sl),
                 static_cast<int>(sb - st)};
    // Subtracting the offset again after clipping keeps the image in place. For a window 30 pixels
    // off the left edge ox is -30: column 0 maps to -30, is clipped to 0, and lands at window
    // column 30.
    SDL_Rect dst{static_cast<int>(sl - ox), static_cast<int>(st - oy), src.w, src.h};
    // SDL_BlitSurface overwrites dst with the rectangle it really drew, so the update uses a copy
    // taken before.
    SDL_Rect update = dst;
    SDL_BlitSurface(m_surface, &src, target, &dst);
    SDL_UpdateWindowSurfaceRects(window, &update, 1);
}

// The pixel pointer is borrowed and goes stale when create replaces the array. A window that is
// not a remote one gets only the store's fields, with isRemoteWindow left false.
gfxBackingStoreMAC::ImageSource gfxBackingStoreMAC::getWindowImageSource(SDL_Window* window) {
    ImageSource source;
    source.pixels = m_pixels.pixels.get();
    source.pitch = m_pixels.pitch;
    source.storeWidth = m_width;
    source.storeHeight = m_height;
    WindowSDL* remote = WindowSDL::fromSDLWindow(window);
    if (remote == nullptr) return source;
    source.isRemoteWindow = true;
    int64_t dl = 0, dt = 0;
    desktopOrigin(dl, dt);
    source.storeX = int64_t{remote->getX()} - dl;
    source.storeY = int64_t{remote->getY()} - dt;
    source.width = remote->getWidth();
    source.height = remote->getHeight();
    // Other window types leave the dirty rectangle at its empty default, right -1 being less than
    // left 0. It has to be read before clearInvalidate below.
    if (auto* refined = dynamic_cast<WindowMAC*>(remote)) {
        const WindowMAC::Rect d = refined->getDirtyRect();
        source.dirtyLeft = d.left;
        source.dirtyTop = d.top;
        source.dirtyRight = d.right;
        source.dirtyBottom = d.bottom;
    }
    remote->clearInvalidate();
    return source;
}

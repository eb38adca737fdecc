/*
 * Keeps a host window's state in plain members and mirrors it onto a hidden, borderless SDL window
 * once create has made one. Bounds set before that are stored and used at creation, while titles
 * and icons are ignored until the window exists. Showing takes two steps: show notes the request
 * and showPending carries it out. A window without area stays one pixel large at kParkedX,
 * although its getters still report the host's numbers. Several SDL calls run between
 * WindowOperationSDL::begin and end, which have to stay paired.
 */
#include "WindowSDL.h"

#include <SDL.h>

#include <cstring>
#include <limits>
#include <string>

#include "ClientSessionMap.h"
#include "WindowOperationSDL.h"
#include "renderer/AbstractgfxSurface.h"
#include "renderer/PixelArray.h"

namespace {
// Saturates instead of wrapping, so 3000000000 becomes 2147483647 and not a negative coordinate.
int32_t clampToInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// A negative length means that the text runs to its terminator; with a length given, a zero
// character still ends it early. Each wchar_t is taken as a whole code point, so a surrogate half
// becomes a replacement character.
std::string toUtf8(const wchar_t* text, int32_t length) {
    std::string out;
    if (text == nullptr) return out;
    for (int32_t i = 0; length < 0 || i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        if (c == 0) break;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
            // For example U+20AC gives E2 82 AC: the top 4 bits, then 6, then the last 6.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += "\xEF\xBF\xBD";  // no valid character
        }
    }
    return out;
}
}  // namespace

WindowSDL::WindowSDL() = default;

void WindowSDL::resizeSDLWindow(int32_t width, int32_t height) {
    // SDL can take the size of the X server's answer to an earlier move for
    // its own and then keep the old size: ask once more in that case.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SDL_SetWindowSize(m_window, width, height);
        int w = 0, h = 0;
        SDL_GetWindowSize(m_window, &w, &h);
        // Stops at the first match; after three misses the size SDL reports is left as it is.
        if (w == width && h == height) return;
    }
}

WindowSDL::~WindowSDL() {
    if (m_surface != nullptr) m_surface->detachWindow(this);
    if (m_window != nullptr) {
        // Clearing the entries first makes fromSDLWindow return null, not this dying object, for a
        // lookup made while SDL destroys the window.
        SDL_SetWindowData(m_window, kWindowClassData, nullptr);
        SDL_SetWindowData(m_window, kWindowIdData, nullptr);
        SDL_DestroyWindow(m_window);
    }
}

WindowSDL* WindowSDL::fromSDLWindow(SDL_Window* window) {
    if (window == nullptr) return nullptr;
    return static_cast<WindowSDL*>(SDL_GetWindowData(window, kWindowClassData));
}

void WindowSDL::create(int64_t windowId, AbstractWindow*, DisplayClient* display, int32_t flags, int32_t) {
    m_display = display;
    // Keeps the low 32 bits, so 0x100000005 becomes 5.
    m_windowId = static_cast<int32_t>(static_cast<uint64_t>(windowId) & 0xFFFFFFFFu);
    // A repeated create only updates the display and the id; the SDL window sees the new id
    // because it holds the address of m_windowId.
    if (m_window != nullptr) return;
    // The host's windows of a windowless session live only in its store.
    if (isClientSessionWindowless(m_sessionId)) return;
    m_hasMenu = (flags & 0x8) != 0;
    uint32_t sdlFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    // Windows the manager should not decorate or place are override-redirect.
    if ((flags & 0x4) == 0) sdlFlags |= SDL_WINDOW_TOOLTIP;
    WindowOperationSDL::begin();
    // A window without area starts parked, as setBounds would put it.
    const bool empty = m_width <= 0 || m_height <= 0;
    m_window = SDL_CreateWindow("", empty ? kParkedX : m_x, m_y, empty ? 1 : m_width, empty ? 1 : m_height,
                                sdlFlags);
    if (m_window != nullptr) {
        // SDL keeps these bare pointers, so the object must stay at its address for as long as the
        // window lives.
        SDL_SetWindowData(m_window, kWindowClassData, this);
        SDL_SetWindowData(m_window, kWindowIdData, &m_windowId);
    }
    WindowOperationSDL::end();
}

// Compares with the old bounds before overwriting them, and reports separately what changed so
// that the caller can skip needless SDL calls.
void WindowSDL::storeBounds(int64_t x, int64_t y, int64_t width, int64_t height, bool& moved, bool& resized) {
    const int32_t nx = clampToInt32(x), ny = clampToInt32(y);
    const int32_t nw = clampToInt32(width), nh = clampToInt32(height);
    // A window that gains or loses its area leaves or takes the parking place.
    const bool wasEmpty = m_width <= 0 || m_height <= 0, empty = nw <= 0 || nh <= 0;
    // Going from width 0 to 300 at an unchanged x and y still counts as a move, since the window
    // has to leave kParkedX.
    moved = nx != m_x || ny != m_y || wasEmpty != empty;
    resized = nw != m_width || nh != m_height;
    m_x = nx;
    m_y = ny;
    m_width = nw;
    m_height = nh;
}

void WindowSDL::setBounds(int64_t x, int64_t y, int64_t width, int64_t height) {
    bool moved = false, resized = false;
    storeBounds(x, y, width, height, moved, resized);
    if (m_window == nullptr) return;
    // A window without area is kept off screen.
    const bool empty = m_width <= 0 || m_height <= 0;
    // Parking changes x alone; y follows the host even while the window has no area.
    if (moved) SDL_SetWindowPosition(m_window, empty ? kParkedX : m_x, m_y);
    if (resized) resizeSDLWindow(empty ? 1 : m_width, empty ? 1 : m_height);
}

void WindowSDL::show(bool visible, bool) {
    if (m_window == nullptr) {
        m_visible = visible;
        return;
    }
    if (visible) {
        // The window appears at the next showPending, not here; one without area does not wait for
        // that call.
        m_showRequested = true;
        if (m_width <= 0 || m_height <= 0) showPending();
        return;
    }
    m_showRequested = false;
    // If the request was withdrawn before showPending honoured it, the SDL window is still hidden
    // and needs no call.
    if (!m_visible) return;
    m_visible = false;
    WindowOperationSDL::begin();
    SDL_HideWindow(m_window);
    WindowOperationSDL::end();
}

// Uses up the request whether or not it led to a show, so a second call does nothing until show
// asks again.
void WindowSDL::showPending() {
    if (m_showRequested && !m_visible && m_window != nullptr) {
        m_visible = true;
        WindowOperationSDL::begin();
        SDL_ShowWindow(m_window);
        WindowOperationSDL::end();
    }
    m_showRequested = false;
}

void WindowSDL::setFocus() {
    if (m_window == nullptr) return;
    WindowOperationSDL::begin();
    SDL_SetWindowInputFocus(m_window);
    WindowOperationSDL::end();
}

// Expects an existing window; setMinimized checks that before it calls this or restore.
void WindowSDL::minimize() { SDL_MinimizeWindow(m_window); }

void WindowSDL::restore() { SDL_RestoreWindow(m_window); }

// 1 minimises and 0 restores, each only on a change: a second 1 does nothing, and 0 acts only
// after a 1. Other values are just remembered.
void WindowSDL::setMinimized(int32_t minimised) {
    if (m_window == nullptr) return;
    if (minimised == 1 && m_minimised != 1) {
        WindowOperationSDL::begin();
        minimize();
        WindowOperationSDL::end();
    } else if (minimised == 0 && m_minimised == 1) {
        WindowOperationSDL::begin();
        restore();
        WindowOperationSDL::end();
    }
    m_minimised = minimised;
}

void WindowSDL::setTitle(const wchar_t* title, int32_t length) {
    if (m_window == nullptr) return;
    SDL_SetWindowTitle(m_window, toUtf8(title, length).c_str());
}

void WindowSDL::setIcon(AbstractgfxSurface* colour, AbstractgfxSurface* mask) {
    if (m_window == nullptr) return;
    // The old icon is dropped before the new one is checked, so a missing or unreadable surface
    // leaves an empty icon of size 0 by 0, still marked as changed.
    m_iconChanged = true;
    m_icon.clear();
    m_iconWidth = 0;
    m_iconHeight = 0;
    if (colour == nullptr || mask == nullptr) return;
    PixelArray c, m;
    if (!colour->getPixelArray(c) || !mask->getPixelArray(m) || c.pixels == nullptr || m.pixels == nullptr)
        return;
    if (c.width < 1 || c.height < 1) return;
    m_iconWidth = static_cast<int32_t>(c.width);
    m_iconHeight = static_cast<int32_t>(c.height);
    // Starts fully transparent; the loop fills in just the opaque pixels.
    m_icon.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0u);
    for (int64_t y = 0; y < c.height; ++y) {
        // The pitch counts bytes, so the row offset is added to a byte pointer before the cast
        // back to pixels.
        const auto* crow =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(c.pixels) + y * c.pitch);
        const auto* mrow =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(m.pixels) + y * m.pitch);
        for (int64_t x = 0; x < c.width; ++x) {
            // Mask pixels the mask does not hold leave the icon transparent.
            if (y >= m.height || x >= m.width) continue;
            // A black mask pixel means opaque: colour 0x00112233 under mask 0 is stored as
            // 0xFF112233, while under a white mask the pixel stays 0.
            if ((mrow[x] & 0xFFFFFFu) == 0)
                m_icon[static_cast<size_t>(y * c.width + x)] = crow[x] | 0xFF000000u;
        }
    }
}

void WindowSDL::setRectangles(int32_t count, const DisplayRect* rectangles) {
    m_rectangles.clear();
    if (count <= 0 || rectangles == nullptr) return;
    m_rectangles.assign(rectangles, rectangles + count);
}

// One flag stands for the whole window and the rectangle is ignored. While it is set no further
// event is pushed, so a burst of calls costs a single expose event until clearInvalidate.
void WindowSDL::invalidate(int64_t, int64_t, int64_t, int64_t) {
    if (m_invalid) return;
    m_invalid = true;
    if (m_window == nullptr) return;
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    event.window.windowID = SDL_GetWindowID(m_window);
    SDL_PushEvent(&event);
}

void WindowSDL::clearInvalidate() { m_invalid = false; }

/*
 * Declares the SDL side of a host window: the bounds, visibility, icon and surface the host has
 * set, and the SDL window that shows them. The session has to be set before create, which asks
 * whether that session is windowless and then makes no SDL window. Methods therefore have to cope
 * with a null m_window. The style, owner and menu calls are accepted and ignored.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "AbstractWindow.h"
#include "SDLWindowHolder.h"

struct SDL_Window;

// A host top-level window as a borderless SDL window.
class WindowSDL : public AbstractWindow, public SDLWindowHolder {
public:
    // The value stored under this key is the WindowSDL itself, which fromSDLWindow casts back, so
    // nothing of another type may be stored under it.
    static constexpr const char* kWindowClassData = "Window Class";
    // The value here is a pointer to m_windowId, not the number itself.
    static constexpr const char* kWindowIdData = "Window Id";
    // The x position given to a window whose width or height is zero or less.
    static constexpr int32_t kParkedX = 10000;

    WindowSDL();
    ~WindowSDL() override;

    // The window object behind an SDL window, or null for other windows.
    static WindowSDL* fromSDLWindow(SDL_Window* window);

    // These return the bounds the host asked for, so a parked window does not report kParkedX.
    int32_t getX() override { return m_x; }
    int32_t getY() override { return m_y; }
    int32_t getWidth() override { return m_width; }
    int32_t getHeight() override { return m_height; }
    void setAttachedSurface(AbstractgfxSurface* surface) override { m_surface = surface; }
    AbstractgfxSurface* getAttachedSurface() override { return m_surface; }
    void onSurfaceFlag(uint8_t) override {}
    void invalidate(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    // Must be called before a later invalidate can push an expose event again.
    virtual void clearInvalidate();
    void showPending() override;

    void setSession(int32_t sessionId) override { m_sessionId = sessionId; }
    void create(int64_t windowId, AbstractWindow* owner, DisplayClient* display, int32_t flags,
                int32_t extra) override;
    void setBounds(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setStyle(int32_t, int32_t) override {}
    void show(bool visible, bool activate) override;
    void setFocus() override;
    void setOwner(AbstractWindow*) override {}
    void setTitle(const wchar_t* title, int32_t length) override;
    void setIcon(AbstractgfxSurface* colour, AbstractgfxSurface* mask) override;
    void setMinimized(int32_t minimised) override;
    void setRectangles(int32_t count, const DisplayRect* rectangles) override;
    void findMenuItem(int32_t, int32_t) override {}
    void enableMenuItem(int32_t, int32_t) override {}
    void removeMenuItem(int32_t, int32_t) override {}
    void insertMenuItem(int32_t, bool, const DisplayObjectTables::MenuItemRecord&, bool) override {}
    void checkMenuItem(int32_t, int32_t) override {}

    SDL_Window* getSDLWindow() override { return m_window; }

    int32_t getSessionId() const { return m_sessionId; }
    int32_t getWindowId() const { return m_windowId; }
    bool isInvalid() const { return m_invalid; }
    bool isVisible() const { return m_visible; }
    bool isShowRequested() const { return m_showRequested; }
    bool isMinimized() const { return m_minimised == 1; }
    bool hasMenu() const { return m_hasMenu; }
    const std::vector<uint32_t>& getIconPixels() const { return m_icon; }
    int32_t getIconWidth() const { return m_iconWidth; }
    int32_t getIconHeight() const { return m_iconHeight; }

protected:
    virtual void minimize();
    virtual void restore();
    void storeBounds(int64_t x, int64_t y, int64_t width, int64_t height, bool& moved, bool& resized);
    void resizeSDLWindow(int32_t width, int32_t height);

    SDL_Window* m_window = nullptr;  // owned
    int32_t m_sessionId = 0;
    int32_t m_windowId = 0;
    int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    // Starts true: a new window counts as undrawn.
    bool m_invalid = true;
    bool m_visible = false;
    // Set by show and used up by showPending.
    bool m_showRequested = false;

private:
    AbstractgfxSurface* m_surface = nullptr;  // not owned
    DisplayClient* m_display = nullptr;       // not owned
    bool m_hasMenu = false;
    std::vector<DisplayRect> m_rectangles;
    // Row by row without padding, m_iconWidth times m_iconHeight pixels with alpha in the top
    // byte; empty when there is no icon.
    std::vector<uint32_t> m_icon;
    int32_t m_iconWidth = 0, m_iconHeight = 0;
    bool m_iconChanged = false;
    // The last value the host sent; 1 alone counts as minimised.
    int32_t m_minimised = 0;
};

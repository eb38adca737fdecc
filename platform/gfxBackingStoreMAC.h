#pragma once

#include <cstdint>
#include <functional>

#include "AbstractgfxBackingStore.h"
#include "SurfacePixels.h"
#include "renderer/RenderBackingStore.h"

struct SDL_Surface;
struct SDL_Window;

// The session's desktop image with an SDL surface over it, drawn into the
// desktop window, into each window's surface or handed to a texture presenter.
class gfxBackingStoreMAC : public AbstractgfxBackingStore, public RenderBackingStore {
public:
    // What a presenter needs to draw one window: the window's place in the
    // store, its dirty rectangle (right, bottom inclusive) and the pixels.
    struct ImageSource {
        bool isRemoteWindow = false;
        int64_t storeX = 0, storeY = 0, width = 0, height = 0;
        int64_t dirtyLeft = 0, dirtyTop = 0, dirtyRight = -1, dirtyBottom = -1;
        const uint32_t* pixels = nullptr;
        int64_t pitch = 0;
        int32_t storeWidth = 0, storeHeight = 0;
    };
    // The desktop window the session component made for a session (null for none).
    typedef std::function<SDL_Window*(int32_t sessionId)> DesktopWindowSource;

    gfxBackingStoreMAC();
    ~gfxBackingStoreMAC() override;

    bool create(int32_t width, int32_t height, int32_t sessionId, bool allocate) override;
    bool hasPixels() override { return m_pixels.pixels != nullptr; }
    int32_t getWidth() override { return m_width; }
    int32_t getHeight() override { return m_height; }
    uint32_t* getPixels() override { return m_pixels.pixels.get(); }
    void present() override;

    // A window was shown or exposed.
    void updateWindow(SDL_Window* window);
    // Draws the window's part of the store under the rectangle (window
    // coordinates from the top, right and bottom exclusive) onto its surface.
    void drawWindowImage(SDL_Window* window, int64_t left, int64_t top, int64_t right, int64_t bottom);
    // Takes the window's dirty rectangle (clearing it).
    ImageSource getWindowImageSource(SDL_Window* window);

    // The session's desktop window (null in a seamless session).
    SDL_Window* getDesktopWindow() const;

    static void setDesktopWindowSource(DesktopWindowSource source);

private:
    void desktopOrigin(int64_t& left, int64_t& top);

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_sessionId = 0;
    SurfacePixels m_pixels;
    SDL_Surface* m_surface = nullptr;  // owned, over m_pixels
};

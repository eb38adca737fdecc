#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;
class gfxBackingStoreMAC;

// Presents one window's part of the backing store through an SDL renderer
// and a streaming texture as large as the store.
class TexturePresenterSDL {
public:
    // flags are SDL_CreateRenderer's (0 lets SDL choose).
    explicit TexturePresenterSDL(SDL_Window* window, uint32_t rendererFlags = 0);
    ~TexturePresenterSDL();
    TexturePresenterSDL(const TexturePresenterSDL&) = delete;
    TexturePresenterSDL& operator=(const TexturePresenterSDL&) = delete;

    // Uploads the window's dirty part and presents; false when nothing was drawn.
    bool present(gfxBackingStoreMAC& store, int64_t desktopLeft = 0, int64_t desktopTop = 0);
    SDL_Renderer* getRenderer() const { return m_renderer; }
    // Output pixels per window pixel.
    float getScale() const;

private:
    bool ensureTexture(int32_t width, int32_t height);

    SDL_Window* m_window;                // not owned
    SDL_Renderer* m_renderer = nullptr;  // owned
    SDL_Texture* m_texture = nullptr;    // owned
    int32_t m_textureWidth = 0, m_textureHeight = 0;
};

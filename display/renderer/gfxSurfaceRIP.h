#pragma once

#include <cstdint>
#include <memory>

#include "renderer/AbstractgfxSurface.h"

class RenderSession;

// The renderer's software surface: an off-screen pixel array, the part of the
// session's backing store under an attached window, or the whole backing store
// for the session's screen surface.
class gfxSurfaceRIP : public AbstractgfxSurface {
public:
    gfxSurfaceRIP() = default;
    ~gfxSurfaceRIP() override;
    gfxSurfaceRIP(const gfxSurfaceRIP&) = delete;
    gfxSurfaceRIP& operator=(const gfxSurfaceRIP&) = delete;

    void setSession(int32_t sessionId) override { session_ = sessionId; }
    bool createSurface(int32_t width, int32_t height, int32_t bitsPerPixel) override;
    bool createDefinedSurface(int32_t width, int32_t height, uint32_t byteCount, int32_t bitsPerPixel,
                              int32_t encoding, const PaletteRecord* palette,
                              const uint8_t* pixelBytes) override;
    bool selectPalette(PaletteRecord* palette) override;
    bool attachWindow(RenderWindow* window) override;
    bool setWindowFlag(uint8_t flag) override;
    bool isMonochrome() override { return monochrome_ != 0; }
    uint8_t getWindowFlag() override { return windowFlag_; }
    int32_t getWidth() override;
    int32_t getHeight() override;
    void* getPixels(uint32_t* format, int64_t* pitch) override;
    void commitUpdate() override {}
    void invalidateRect(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    bool isWindowSurface() override { return window_ && !screen_; }
    bool isScreenSurface() override { return screen_ != 0; }
    void getOrigin(int64_t* x, int64_t* y) override;
    int32_t getSession() override { return session_; }
    bool getPixelArray(PixelArray& out) override;
    void detachWindow(RenderWindow* window) override;
    RenderWindow* getWindow() override { return window_; }

    void setScreenSurface() { screen_ = 1; }
    PaletteRecord* getPalette() const { return palette_; }
    bool hasOwnPixels() const { return ownPixels_ != 0; }

    // A new zeroed array of the byte count, rounded up to whole pixels; null
    // when it cannot be made.
    static std::unique_ptr<uint32_t[]> allocatePixels(uint64_t byteCount, bool zeroed = true);

private:
    RenderSession* session() const;

    RenderWindow* window_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t session_ = 0;
    PaletteRecord* palette_ = nullptr;
    uint8_t monochrome_ = 0;
    uint8_t windowFlag_ = 1;
    std::unique_ptr<uint32_t[]> pixels_;
    uint8_t ownPixels_ = 0;
    uint8_t screen_ = 0;
};

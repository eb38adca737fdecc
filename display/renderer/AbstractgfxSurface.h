#pragma once

#include <cstdint>

#include "renderer/PixelArray.h"

class PaletteRecord;
class RenderWindow;

// A pixel image the host names by id and draws into through graphics contexts.
class AbstractgfxSurface {
public:
    virtual ~AbstractgfxSurface() = default;

    virtual void setSession(int32_t sessionId) = 0;
    virtual bool createSurface(int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    virtual bool createDefinedSurface(int32_t width, int32_t height, uint32_t byteCount, int32_t bitsPerPixel,
                                      int32_t encoding, const PaletteRecord* palette,
                                      const uint8_t* pixelBytes) = 0;
    virtual bool selectPalette(PaletteRecord* palette) = 0;
    virtual bool attachWindow(RenderWindow* window) = 0;
    virtual bool setWindowFlag(uint8_t flag) = 0;
    virtual bool isMonochrome() = 0;
    virtual uint8_t getWindowFlag() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    virtual void* getPixels(uint32_t* format, int64_t* pitch) = 0;
    virtual void commitUpdate() = 0;
    // Right and bottom exclusive, surface coordinates.
    virtual void invalidateRect(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    virtual bool isWindowSurface() = 0;
    virtual bool isScreenSurface() = 0;
    virtual void getOrigin(int64_t* x, int64_t* y) = 0;
    virtual int32_t getSession() = 0;

    // The pixels getPixels answers together with the size of that array.
    virtual bool getPixelArray(PixelArray& out) = 0;
    // Called by a window that is destroyed while this surface is attached.
    virtual void detachWindow(RenderWindow* window) = 0;
    virtual RenderWindow* getWindow() = 0;

    static int64_t getStride(int64_t width, int64_t bitsPerPixel) {
        return ((width * bitsPerPixel + 31) >> 3) & ~int64_t(3);
    }
};

/*
 * Implements a drawing surface whose pixels come either from an array it owns or from the backing
 * store of its session. createSurface and createDefinedSurface fill the owned array; a surface
 * with an attached window, or one marked as the screen, borrows the store, which is looked up
 * through the session id on each call. getPixelArray makes that choice and getPixels passes its
 * answer on. An owned array takes precedence there even when a window is attached, whereas
 * getWidth and getHeight ask the window first. getOrigin and invalidateRect translate between
 * surface and desktop positions and have an effect only for the window and screen cases.
 */
#include "renderer/gfxSurfaceRIP.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "ClientLogManager.h"
#include "renderer/LzwDecoder.h"
#include "renderer/PaletteRecord.h"
#include "renderer/PixelFormat.h"
#include "renderer/PixelTransferDecoder.h"
#include "renderer/RenderBackingStore.h"
#include "renderer/RenderLimits.h"
#include "renderer/RenderSession.h"
#include "renderer/RenderSessionRegistry.h"
#include "renderer/RenderWindow.h"

namespace {

// Without a log manager the line is dropped, so callers need no check of their own.
void logLine(const char* text) {
    if (auto log = ClientLogManager::getInstance()) log->log(text);
}

}  // namespace

// The back pointer is cleared only while it still names this surface; a window that has since been
// given another surface keeps that one.
gfxSurfaceRIP::~gfxSurfaceRIP() {
    // The window must not reach a destroyed surface.
    if (window_ && window_->getAttachedSurface() == this) window_->setAttachedSurface(nullptr);
}

// Rounds up to whole 32-bit words: 5 bytes give (5 + 3) / 4 = 2 words. Zero bytes give null, which
// callers cannot tell from a failed allocation. With zeroed false the contents are indeterminate,
// so the caller must write every pixel before any is read.
std::unique_ptr<uint32_t[]> gfxSurfaceRIP::allocatePixels(uint64_t byteCount, bool zeroed) {
    uint64_t words = (byteCount + 3) / 4;
    if (words == 0) return nullptr;
    if (!zeroed) return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[words]);
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[words]());
}

RenderSession* gfxSurfaceRIP::session() const { return RenderSessionRegistry::find(session_); }

// Answers true on every path, even when no array could be made; getPixelArray is where a caller
// learns whether there are pixels.
bool gfxSurfaceRIP::createSurface(int32_t width, int32_t height, int32_t bitsPerPixel) {
    if (width == 0 || height == 0) return true;
    // Only the magnitude of the height counts here. It is held in 64 bits because that of the
    // lowest int32_t does not fit in 32.
    const int64_t h = RenderLimits::absolute(height);
    char line[160];
    if (!RenderLimits::imageFits(width, h)) {
        std::snprintf(line, sizeof line, "gfxSurfaceRIP::createSurface pixel array creation failed %d %d",
                      width, height);
        logLine(line);
        return true;
    }
    // Set before the allocation, so that after a failure getPixelArray answers false instead of
    // turning to the backing store.
    ownPixels_ = 1;
    width_ = width;
    height_ = static_cast<int32_t>(h);
    // Only a flag: the array has 32 bits per pixel for monochrome surfaces too.
    monochrome_ = bitsPerPixel == 1 ? 1 : 0;
    pixels_ = allocatePixels(static_cast<uint64_t>(h) * getStride(width, 32));
    if (!pixels_) {
        std::snprintf(line, sizeof line, "gfxSurfaceRIP::createSurface pixel array creation exception %d %d",
                      width, height);
        logLine(line);
        std::snprintf(line, sizeof line, "gfxSurfaceRIP::createSurface pixel array creation failed %d %d",
                      width, height);
        logLine(line);
        return true;
    }
    // Top byte set and the three colour bytes zero: opaque black in the kABGR format that
    // getPixelArray reports.
    std::fill_n(pixels_.get(), static_cast<int64_t>(width) * h, 0xFF000000u);
    return true;
}

// Unlike createSurface this answers false on failure. An unsupported depth or missing bytes still
// count as success and leave an array of zeros.
bool gfxSurfaceRIP::createDefinedSurface(int32_t width, int32_t height, uint32_t byteCount, int32_t bits,
                                         int32_t encoding, const PaletteRecord* palette,
                                         const uint8_t* bytes) {
    const int64_t h = RenderLimits::absolute(height);
    char line[160];
    const unsigned long bitsForLog = static_cast<unsigned long>(static_cast<uint32_t>(bits));
    if (!RenderLimits::imageFits(width, h)) {
        std::snprintf(line, sizeof line,
                      "gfxSurfaceRIP::createDefinedSurface pixel array creation failed %d %d %lu", width,
                      height, bitsForLog);
        logLine(line);
        return false;
    }
    ownPixels_ = 1;
    width_ = width;
    height_ = static_cast<int32_t>(h);

    // Conversion palette: fixed for 1 bit, the host's for up to 8 bits when it
    // has at most 256 entries, none above.
    std::unique_ptr<uint32_t[]> paletteCopy;
    PixelTransferDecoder::Palette conv{nullptr, 0};
    monochrome_ = bits == 1 ? 1 : 0;
    if (bits > 1 && bits <= 8 && palette && palette->getEntries() && palette->getEntryCount() <= 256) {
        conv.count = palette->getEntryCount();
        // conv.entries points into this copy, so paletteCopy is declared outside the block and
        // lives until the decoding below is done.
        paletteCopy.reset(new uint32_t[conv.count]);
        std::copy(palette->getEntries(), palette->getEntries() + conv.count, paletteCopy.get());
        conv.entries = paletteCopy.get();
    }

    const bool knownDepth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // Each run-length encoding is tied to one depth. Encoding 1 with 8 bits, for example, is not
    // run length and goes to the raw decoder.
    const bool runLength = (bits == 4 && encoding == 1) || (bits == 8 && encoding == 2);
    // Raw rows that cover every pixel overwrite the whole array: zeroing it
    // first would be invisible.
    const bool covered =
        bytes && knownDepth && !runLength &&
        (encoding == 4 || static_cast<uint64_t>(byteCount) >=
                              static_cast<uint64_t>(h) *
                                  static_cast<uint64_t>(PixelTransferDecoder::rawRowBytes(width, bits)));
    // Encoding 4 counts as covering because its unpacked buffer holds all rows; if unpacking
    // fails, the array is cleared explicitly below. Run-length data may skip pixels, so its array
    // has to start as zeros.
    pixels_ = allocatePixels(static_cast<uint64_t>(h) * 4u * static_cast<uint64_t>(width), !covered);
    if (!pixels_) {
        std::snprintf(line, sizeof line,
                      "gfxSurfaceRIP::createDefinedSurface pixel array creation exception %d %d %lu", width,
                      height, bitsForLog);
        logLine(line);
        std::snprintf(line, sizeof line,
                      "gfxSurfaceRIP::createDefinedSurface pixel array creation failed %d %d %lu", width,
                      height, bitsForLog);
        logLine(line);
        return false;
    }
    if (!knownDepth) return true;
    if (!bytes) return true;

    const uint8_t* src = bytes;
    uint64_t srcCount = byteCount;
    std::unique_ptr<uint8_t[]> rawBuffer;
    if (encoding == 4) {
        // Sized with the stride of the source depth, not with the 32 bits per pixel of the target
        // array.
        const uint64_t rawSize = static_cast<uint64_t>(h) * static_cast<uint64_t>(getStride(width, bits));
        rawBuffer.reset(new (std::nothrow) uint8_t[rawSize]());
        std::unique_ptr<LzwDecoder> decoder(new LzwDecoder());
        // The null test comes first, so the decoder never gets a missing buffer. On failure the
        // array, which was allocated without zeroing, must be cleared: the surface keeps it
        // although the answer is false.
        if (!rawBuffer || !decoder->decode(bytes, byteCount, rawBuffer.get(), rawSize)) {
            std::fill_n(pixels_.get(), static_cast<int64_t>(width) * h, 0u);
            return false;
        }
        src = rawBuffer.get();
        srcCount = rawSize;
        encoding = 0;
    }

    const PixelTransferDecoder::Target target{pixels_.get(), width, h};
    if (bits == 4 && encoding == 1) {
        PixelTransferDecoder::rle4(target, conv, src, srcCount);
    } else if (bits == 8 && encoding == 2) {
        PixelTransferDecoder::rle8(target, conv, src, srcCount);
    } else {
        // The sign of the height survives only in this argument, since height_ and the target hold
        // the magnitude. The run-length decoders are given no such direction.
        PixelTransferDecoder::raw(target, height > 0, bits, conv, src, srcCount);
    }
    return true;
}

// Only the pointer is kept: pixels already converted do not change, and the surface never deletes
// the palette.
bool gfxSurfaceRIP::selectPalette(PaletteRecord* palette) {
    palette_ = palette;
    return true;
}

// Moves the surface from one window to another; null just detaches it. The old window is told only
// if it still points here.
bool gfxSurfaceRIP::attachWindow(RenderWindow* window) {
    if (window_ && window_ != window && window_->getAttachedSurface() == this)
        window_->setAttachedSurface(nullptr);
    window_ = window;
    if (window_) window_->setAttachedSurface(this);
    return true;
}

// Drops the pointer without calling the window back, and ignores a window that is not the attached
// one.
void gfxSurfaceRIP::detachWindow(RenderWindow* window) {
    if (window_ == window) window_ = nullptr;
}

// Zero is stored without telling the window; only a nonzero flag is passed on.
bool gfxSurfaceRIP::setWindowFlag(uint8_t flag) {
    windowFlag_ = flag;
    if (flag && window_) window_->onSurfaceFlag(flag);
    return true;
}

// A screen surface whose session is no longer registered has width 0.
int32_t gfxSurfaceRIP::getWidth() {
    if (isWindowSurface()) return window_->getWidth();
    if (screen_) {
        RenderSession* s = session();
        return s ? static_cast<int32_t>(s->getDesktopWidth()) : 0;
    }
    return width_;
}

int32_t gfxSurfaceRIP::getHeight() {
    if (isWindowSurface()) return window_->getHeight();
    if (screen_) {
        RenderSession* s = session();
        return s ? static_cast<int32_t>(s->getDesktopHeight()) : 0;
    }
    return height_;
}

// The output is reset first, so a false answer leaves a default PixelArray and no stale pointer.
bool gfxSurfaceRIP::getPixelArray(PixelArray& out) {
    out = PixelArray();
    if (ownPixels_) {
        if (!pixels_) return false;
        // The array's own width, also when a window is attached: the window's
        // width would not describe these rows.
        out.pixels = pixels_.get();
        out.format = PixelFormat::kABGR;
        out.pitch = getStride(width_, 32);
        out.width = width_;
        out.height = height_;
        return true;
    }
    if (!isWindowSurface() && !screen_) return false;
    RenderSession* s = session();
    RenderBackingStore* store = s ? s->getBackingStore() : nullptr;
    if (!store || !store->getPixels() || store->getWidth() < 1 || store->getHeight() < 1) return false;
    // A window surface also gets the whole store, not just its own part; getOrigin gives the
    // offset at which its pixels begin.
    out.pixels = store->getPixels();
    out.format = PixelFormat::kABGR;
    out.pitch = getStride(store->getWidth(), 32);
    out.width = store->getWidth();
    out.height = store->getHeight();
    return true;
}

// Either output may be null, and both stay untouched when there are no pixels.
void* gfxSurfaceRIP::getPixels(uint32_t* format, int64_t* pitch) {
    PixelArray a;
    if (!getPixelArray(a)) return nullptr;
    if (format) *format = a.format;
    if (pitch) *pitch = a.pitch;
    return a.pixels;
}

// Gives the surface's place in the backing store, whose first pixel is the desktop's left top
// corner. With a desktop left of -1920 and a window at x 100 the result is 1920 + 100 = 2020. An
// off-screen surface has origin 0, 0.
void gfxSurfaceRIP::getOrigin(int64_t* x, int64_t* y) {
    int64_t ox = 0, oy = 0;
    if (isWindowSurface() || screen_) {
        RenderSession* s = session();
        if (s) {
            ox = -s->getDesktopLeft();
            oy = -s->getDesktopTop();
        }
        if (isWindowSurface()) {
            ox += window_->getX();
            oy += window_->getY();
        }
    }
    if (x) *x = ox;
    if (y) *y = oy;
}

// The rectangle is in surface coordinates. A seamless session passes it on unchanged; otherwise
// the window position is added, so 10 to 30 in a window at x 100 marks 110 to 130.
void gfxSurfaceRIP::invalidateRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (!isWindowSurface() && !screen_) return;
    RenderSession* s = session();
    if (!s) return;
    const bool seamless = s->isSeamless();
    if (isWindowSurface()) {
        if (seamless) {
            window_->invalidate(left, top, right, bottom);
        } else {
            const int64_t x = window_->getX(), y = window_->getY();
            s->mergeDirtyRect(left + x, top + y, right + x, bottom + y);
        }
    } else if (seamless) {
        s->invalidateScreenRect(left, top, right, bottom);
    } else {
        s->mergeDirtyRect(left, top, right, bottom);
    }
}

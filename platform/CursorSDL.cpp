/*
 * Turns a host cursor into an SDL cursor and tracks which one is in use. create() replaces the
 * held cursor, picking a system shape or building pixels from the mask and colour surfaces;
 * activate() then hands it to SDL and records it as the shared default. When the cursor that is
 * the default is destroyed, a spare arrow takes its place, so the shared pointer does not dangle.
 * That state is kept in two unlocked globals, so the calls must not overlap between threads.
 */
#include "CursorSDL.h"

#include <SDL.h>

#include "renderer/AbstractgfxSurface.h"
#include "renderer/PixelArray.h"

namespace {
// Borrowed: the handle of the CursorSDL last activated, the spare arrow, or null.
SDL_Cursor* g_defaultCursor = nullptr;
// The arrow made when the cursor it replaced went away; no cursor owns it.
SDL_Cursor* g_spareArrow = nullptr;

void dropSpareArrow() {
    if (g_spareArrow == nullptr) return;
    // Cleared before the free, or getDefaultCursor() would hand out a freed cursor.
    if (g_defaultCursor == g_spareArrow) g_defaultCursor = nullptr;
    SDL_FreeCursor(g_spareArrow);
    g_spareArrow = nullptr;
}

SDL_Cursor* colourCursor(const CursorSDL::Image& image, int16_t hotX, int16_t hotY) {
    if (image.width < 1 || image.height < 1) return nullptr;
    // The surface borrows the image's pixels without copying them, so the image must outlive it;
    // the surface is freed before this returns.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(image.pixels.data()), image.width,
                                           image.height, 32, image.width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    return cursor;
}

bool pixelArray(AbstractgfxSurface* surface, PixelArray& array) {
    if (surface == nullptr || !surface->getPixelArray(array) || array.pixels == nullptr) return false;
    // The pitch is in bytes, so a 32 pixel row needs at least 128. Rows that are too short or a
    // negative pitch are refused here, because pixelAt() does no checks.
    return array.width > 0 && array.height > 0 && array.pitch >= array.width * 4;
}

uint32_t pixelAt(const PixelArray& array, int64_t x, int64_t y) {
    // Steps by bytes to the row and then by pixels within it: with a pitch of 144, pixel (3, 2)
    // lies at byte 2 * 144 + 3 * 4 = 300. Callers keep x and y in range.
    const auto* row = reinterpret_cast<const uint8_t*>(array.pixels) + y * array.pitch;
    return reinterpret_cast<const uint32_t*>(row)[x];
}
}  // namespace

CursorSDL::~CursorSDL() { destroy(); }

int CursorSDL::systemCursorFor(int32_t type) {
    switch (type) {
        case 2:
            return SDL_SYSTEM_CURSOR_IBEAM;
        case 3:
            return SDL_SYSTEM_CURSOR_WAIT;
        case 4:
            return SDL_SYSTEM_CURSOR_CROSSHAIR;
        case 6:
            return SDL_SYSTEM_CURSOR_SIZENWSE;
        case 7:
            return SDL_SYSTEM_CURSOR_SIZENESW;
        case 8:
            return SDL_SYSTEM_CURSOR_SIZEWE;
        case 9:
            return SDL_SYSTEM_CURSOR_SIZENS;
        case 11:
            return SDL_SYSTEM_CURSOR_SIZEALL;
        default:
            return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// With a colour surface, the mask decides which pixels show and the colour surface gives their
// values. Without one, the mask alone holds two stacked halves that are combined. A false return
// leaves the image empty.
bool CursorSDL::buildShapedImage(AbstractgfxSurface* mask, AbstractgfxSurface* colour, Image& image) {
    image = Image();
    PixelArray maskArray;
    const bool haveMask = pixelArray(mask, maskArray);
    if (colour != nullptr) {
        PixelArray colourArray;
        // An unreadable colour surface fails the build; it does not fall back to the mask-only
        // form.
        if (!pixelArray(colour, colourArray)) return false;
        image.width = static_cast<int32_t>(colourArray.width);
        image.height = static_cast<int32_t>(colourArray.height);
        image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        for (int64_t y = 0; y < image.height; ++y) {
            for (int64_t x = 0; x < image.width; ++x) {
                // Mask pixels the mask does not hold count as transparent.
                const bool inMask = haveMask && x < maskArray.width && y < maskArray.height;
                const bool transparent = !inMask || (pixelAt(maskArray, x, y) & 0xFFFFFFu) != 0;
                // The colour surface's own alpha is overwritten: 0x00102030 under a black mask
                // pixel becomes 0xFF102030.
                image.pixels[static_cast<size_t>(y * image.width + x)] =
                    transparent ? 0u : (pixelAt(colourArray, x, y) | 0xFF000000u);
            }
        }
        return true;
    }
    // Two rows are the least that give each half one row.
    if (!haveMask || maskArray.height < 2) return false;
    // The AND mask on top, the XOR mask below it.
    image.width = static_cast<int32_t>(maskArray.width);
    // A mask of 64 rows gives a cursor 32 high; with 65 rows the last one is left out.
    image.height = static_cast<int32_t>(maskArray.height / 2);
    image.pixels.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
            const uint32_t andPixel = pixelAt(maskArray, x, y);
            // For a cursor 32 high, row 5 pairs mask row 5 with row 37.
            const uint32_t xorPixel = pixelAt(maskArray, x, y + image.height);
            uint32_t out;
            // AND set with XOR set means inverting the screen, which a colour cursor cannot do, so
            // black is drawn. AND set alone is transparent; AND clear shows the XOR pixel, made
            // opaque.
            if ((andPixel & 0xFFFFFFu) != 0)
                out = (xorPixel & 0xFFFFFFu) != 0 ? 0xFF000000u : 0u;
            else
                out = xorPixel | 0xFF000000u;
            image.pixels[static_cast<size_t>(y * image.width + x)] = out;
        }
    }
    return true;
}

bool CursorSDL::create(AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX, int16_t hotY,
                       int32_t type) {
    // If the old cursor was the default, the spare arrow stands in until activate() is called on
    // the new one.
    destroy();
    if (type == kTypeBlank) {
        Image blank;
        blank.width = 1;
        blank.height = 1;
        blank.pixels.assign(1, 0u);
        m_cursor = colourCursor(blank, hotX, hotY);
        if (m_cursor == nullptr) m_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
        return true;
    }
    if (type == kTypeShaped) {
        Image image;
        if (buildShapedImage(mask, colour, image)) m_cursor = colourCursor(image, hotX, hotY);
        // destroy() left the handle null, so this one test covers both a failed image and a failed
        // cursor.
        if (m_cursor == nullptr) m_cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        return true;
    }
    m_cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(systemCursorFor(type)));
    return true;
}

bool CursorSDL::activate() {
    if (m_cursor != nullptr) SDL_SetCursor(m_cursor);
    // Runs after SDL_SetCursor, so that the arrow is no longer the cursor in use when it is freed.
    if (g_spareArrow != m_cursor) dropSpareArrow();
    g_defaultCursor = m_cursor;
    return true;
}

bool CursorSDL::destroy() {
    if (m_cursor == nullptr) return true;
    // The replacement is needed only when this object holds the default; otherwise another cursor
    // is recorded and stays so.
    if (g_defaultCursor == m_cursor) {
        dropSpareArrow();
        g_spareArrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        g_defaultCursor = g_spareArrow;
    }
    // SDL puts its own default back when the current cursor is freed.
    SDL_FreeCursor(m_cursor);
    m_cursor = nullptr;
    return true;
}

SDL_Cursor* CursorSDL::getDefaultCursor() { return g_defaultCursor; }

void CursorSDL::releaseDefaultCursor() { dropSpareArrow(); }

/*
 * Keeps private copies of pixel transfers in a map and defines surfaces either from fresh bytes or
 * from a kept copy. defineSurface ties the parts together: fresh bytes go to the surface first and
 * are then stored through keep, while a request without bytes looks its entry up through reuse.
 */
#include "renderer/PixelDataCache.h"

#include <cstring>
#include <new>

#include "renderer/AbstractgfxSurface.h"

bool PixelDataCache::keep(int32_t cacheId, int32_t width, int32_t height, uint32_t byteCount,
                          int32_t bitsPerPixel, int32_t encoding, const uint8_t* bytes) {
    std::unique_ptr<CachedPixelData> entry(new CachedPixelData());
    entry->width = width;
    entry->height = height;
    entry->byteCount = byteCount;
    entry->bitsPerPixel = bitsPerPixel;
    entry->encoding = encoding;
    entry->used = 1;
    if (byteCount > 0) {
        if (!bytes) return false;
        entry->bytes.reset(new (std::nothrow) uint8_t[byteCount]);
        if (!entry->bytes) return false;
        std::memcpy(entry->bytes.get(), bytes, byteCount);
    }
    // Stored only once the copy has succeeded, so a failed keep leaves an earlier entry of this id
    // in place.
    entries_[key(cacheId)] = std::move(entry);
    return true;
}

const CachedPixelData* PixelDataCache::reuse(int32_t cacheId) {
    auto it = entries_.find(key(cacheId));
    if (it == entries_.end()) return nullptr;
    it->second->used = 1;
    return it->second.get();
}

const CachedPixelData* PixelDataCache::find(int32_t cacheId) const {
    auto it = entries_.find(key(cacheId));
    return it == entries_.end() ? nullptr : it->second.get();
}

void PixelDataCache::discard(uint64_t count, const int32_t* cacheIds) {
    if (!cacheIds) return;
    // An id that names no entry, or appears twice in the list, erases nothing and does no harm.
    for (uint64_t i = 0; i < count; ++i) entries_.erase(key(cacheIds[i]));
}

bool PixelDataCache::defineSurface(AbstractgfxSurface& surface, int32_t width, int32_t height,
                                   uint32_t byteCount, int32_t bitsPerPixel, int32_t encoding,
                                   const PaletteRecord* palette, const uint8_t* bytes, int32_t cacheId,
                                   uint64_t discardCount, const int32_t* discardIds) {
    if (cacheId == 0 || bytes) {
        surface.createDefinedSurface(width, height, byteCount, bitsPerPixel, encoding, palette, bytes);
        if (cacheId != 0 && bytes) {
            // Discarding comes first: an id that is both in the list and the one being kept would
            // otherwise lose its new entry at once.
            discard(discardCount, discardIds);
            keep(cacheId, width, height, byteCount, bitsPerPixel, encoding, bytes);
        }
        return true;
    }
    const CachedPixelData* entry = reuse(cacheId);
    if (!entry) return false;
    // The palette comes from the present request and is not part of the entry, so one cached
    // transfer can be drawn in different colours.
    surface.createDefinedSurface(entry->width, entry->height, entry->byteCount, entry->bitsPerPixel,
                                 entry->encoding, palette, entry->bytes.get());
    return true;
}

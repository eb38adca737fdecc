#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "renderer/CachedPixelData.h"

class AbstractgfxSurface;
class PaletteRecord;

// The session's kept pixel transfers by cache id. Keys hold the 32-bit ids
// sign-extended, as every table of display objects does.
class PixelDataCache {
public:
    // A copy of the transfer under the id, replacing any entry of that id;
    // false (and nothing kept) when the copy cannot be made.
    bool keep(int32_t cacheId, int32_t width, int32_t height, uint32_t byteCount, int32_t bitsPerPixel,
              int32_t encoding, const uint8_t* bytes);
    // The entry, marked used again; null when the id names none.
    const CachedPixelData* reuse(int32_t cacheId);
    void discard(uint64_t count, const int32_t* cacheIds);
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }
    const CachedPixelData* find(int32_t cacheId) const;

    // A pixel transfer of the surface-defining request: with pixel bytes or
    // without a cache id the surface is defined from the transfer (and, with a
    // cache id, the transfer is kept after the discard list is applied); with a
    // cache id and no bytes the cached transfer defines it. False when the
    // request named a cache entry that does not exist: the caller then drops the
    // surface.
    bool defineSurface(AbstractgfxSurface& surface, int32_t width, int32_t height, uint32_t byteCount,
                       int32_t bitsPerPixel, int32_t encoding, const PaletteRecord* palette,
                       const uint8_t* bytes, int32_t cacheId, uint64_t discardCount,
                       const int32_t* discardIds);

private:
    static uint64_t key(int32_t id) { return static_cast<uint64_t>(static_cast<int64_t>(id)); }
    std::map<uint64_t, std::unique_ptr<CachedPixelData>> entries_;
};

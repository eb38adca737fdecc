#pragma once

#include <cstdint>
#include <vector>

#include "DCCursor.h"

struct SDL_Cursor;

// A host cursor as an SDL cursor: standard shapes are SDL system cursors,
// shaped ones colour cursors built from the host's surfaces.
class CursorSDL : public DCCursor {
public:
    using DCCursor::DCCursor;
    ~CursorSDL() override;
    bool destroy() override;
    bool create(AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX, int16_t hotY,
                int32_t type) override;
    bool activate() override;

    // The SDL system cursor id of a host cursor type (arrow for unknown types).
    static int systemCursorFor(int32_t type);

    struct Image {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> pixels;  // ABGR, rows of width pixels
    };
    // The shaped cursor's image; false when the surfaces give none.
    static bool buildShapedImage(AbstractgfxSurface* mask, AbstractgfxSurface* colour, Image& image);

    // The cursor the window views show; made an arrow again when the cursor
    // holding it goes away.
    static SDL_Cursor* getDefaultCursor();
    // Frees the spare arrow before SDL's video goes away.
    static void releaseDefaultCursor();
    SDL_Cursor* getHandle() const { return m_cursor; }

private:
    SDL_Cursor* m_cursor = nullptr;
};

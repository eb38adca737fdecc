#pragma once

#include "DCCursor.h"

// A cursor that changes nothing on screen.
class CursorRIP : public DCCursor {
public:
    using DCCursor::DCCursor;
    bool destroy() override { return true; }
    bool create(AbstractgfxSurface*, AbstractgfxSurface*, int16_t, int16_t, int32_t) override { return true; }
    bool activate() override { return true; }
};

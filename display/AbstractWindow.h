#pragma once

#include <cstdint>

#include "DisplayObjectTables.h"
#include "DisplayTypes.h"
#include "renderer/RenderWindow.h"

class AbstractgfxSurface;
class DisplayClient;

// A top-level window of the host, as the object tables drive it. The platform
// layer makes the real ones; a window destroyed while a surface is attached
// calls that surface's detachWindow.
class AbstractWindow : public RenderWindow {
public:
    ~AbstractWindow() override = default;

    virtual void setSession(int32_t sessionId) = 0;
    // owner may be null and is valid for the call only; display is the
    // component that initialised the session.
    virtual void create(int64_t windowId, AbstractWindow* owner, DisplayClient* display, int32_t flags,
                        int32_t extra) = 0;
    virtual void setBounds(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
    virtual void setStyle(int32_t a, int32_t b) = 0;
    virtual void show(bool visible, bool activate) = 0;
    virtual void setFocus() = 0;
    virtual void setOwner(AbstractWindow* owner) = 0;
    virtual void setTitle(const wchar_t* title, int32_t length) = 0;
    // Both null clears the icon; the surfaces are valid for the call only.
    virtual void setIcon(AbstractgfxSurface* colour, AbstractgfxSurface* mask) = 0;
    virtual void setMinimized(int32_t minimised) = 0;
    virtual void setRectangles(int32_t count, const DisplayRect* rectangles) = 0;

    // The window's mirrored menu.
    virtual void findMenuItem(int32_t item, int32_t flags) = 0;
    virtual void enableMenuItem(int32_t item, int32_t flags) = 0;
    virtual void removeMenuItem(int32_t item, int32_t flags) = 0;
    // replace false adds the record's item, true replaces the item.
    virtual void insertMenuItem(int32_t item, bool byPosition,
                                const DisplayObjectTables::MenuItemRecord& record, bool replace) = 0;
    virtual void checkMenuItem(int32_t item, int32_t flags) = 0;
};

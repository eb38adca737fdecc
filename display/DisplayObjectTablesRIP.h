/*
 * Declares tables that turn the host's numeric ids into live display objects, with one map per
 * kind that owns its objects through unique_ptr. Create handlers add entries, destroy handlers
 * remove them, and the calls in between find their objects by id. A drawing call names a context
 * and a surface, and select() turns that pair into the context to draw with. The per-thread
 * selection caches can still refer to a surface or context, so they have to forget it before it is
 * destroyed.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "DisplayObjectTables.h"
#include "SelectionCache.h"

class AbstractDCCaret;
class AbstractWindow;
class AbstractgfxGraphics;
class AbstractgfxSurface;
class DCCursorManager;
class PaletteRecord;
class PixelDataCache;
class SessionRenderLink;
class ZManager;
class gfxFontClientRIP;

// The session's display objects by the host's ids and the handlers that
// create, use and destroy them, drawing with the software renderer. Main
// thread only, except that each drawing thread keeps its own selection cache.
class DisplayObjectTablesRIP : public DisplayObjectTables {
public:
    static constexpr uint64_t kGlyphCacheSize = 1024;

    explicit DisplayObjectTablesRIP(int32_t sessionId);
    // Defined out of line because destroying the unique_ptr members needs complete types, and this
    // header only forward-declares them.
    ~DisplayObjectTablesRIP() override;
    DisplayObjectTablesRIP(const DisplayObjectTablesRIP&) = delete;
    DisplayObjectTablesRIP& operator=(const DisplayObjectTablesRIP&) = delete;

    // Makes every new session state use these tables.
    static void install();
    static int32_t mapSystemCommand(int32_t command);

    // Stores the bare pointer, so the client has to outlive its use here or be replaced by another
    // call first.
    void setOwner(DisplayClient* owner) override { owner_ = owner; }
    void resetAll() override;

    void createWindow(int64_t window, int64_t owner, int32_t flags, int32_t extra) override;
    void destroyWindow(int64_t window) override;
    void moveWindow(int64_t window, int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setWindowStyle(int64_t window, int32_t a, int32_t b) override;
    void restackWindow(int64_t window, int64_t other, int16_t position, bool flag, int32_t unused) override;
    void showWindow(int64_t window, bool visible, bool activate) override;
    void activateWindow(int64_t window) override;
    void setWindowOwner(int64_t window, int64_t owner) override;
    void setWindowOrder(const int64_t* windows, int32_t count) override;
    void applyWindowOrder();
    void updateWindow(const WindowUpdate& update) override;
    void attachSurfaceToWindow(int64_t window, int64_t surface) override;
    void setSurfaceWindowFlag(int64_t surface, bool flag) override;
    void windowMenuCommand(int64_t window, int32_t type, const MenuCommand& command) override;

    void createSurface(int64_t surface, int32_t width, int32_t height, int32_t depth) override;
    void createDefinedSurface(const DefinedSurface& surface) override;
    void destroySurface(int64_t surface) override;
    void selectPalette(int64_t surface, int64_t palette) override;
    void createPalette(int64_t palette) override;
    void setPaletteEntries(int64_t palette, int32_t start, int32_t count, const uint32_t* colours) override;
    void setPaletteParameters(int64_t palette, int32_t a, int32_t b, int32_t c) override;
    void deletePalette(int64_t palette) override;

    void createGraphics(int64_t context) override;
    void deleteGraphics(int64_t context) override;
    void setForegroundColor(int64_t context, uint32_t colour) override;
    void setBackgroundColor(int64_t context, uint32_t colour) override;
    void setBackgroundMode(int64_t context, int32_t mode) override;
    void setRasterMode(int64_t context, int32_t mode) override;
    void setPattern(int64_t context, int64_t pattern) override;
    void setPatternOrg(int64_t context, int64_t x, int64_t y) override;
    void ChangeGraphics(int64_t context, int32_t flags, const GraphicsAttributes& values) override;
    void SetClipRegion(int64_t context, int32_t count, const DisplayRect* rectangles) override;

    void fillRectangle(int64_t context, int64_t surface, const DisplayRect& rectangle) override;
    // The array carries no length, so count must not exceed the rectangles behind the pointer: a
    // count of 3 covers rectangles[0] to rectangles[2]. The polyline, segment and arc calls follow
    // the same rule.
    void fillRectangles(int64_t context, int64_t surface, int32_t count,
                        const DisplayRect* rectangles) override;
    void DrawLine(int64_t context, int64_t surface, const DisplayRect& line) override;
    void DrawPolyline(int64_t context, int64_t surface, int32_t count, const DisplayPoint* points) override;
    void DrawSegments(int64_t context, int64_t surface, int32_t count, const DisplayPoint* points) override;
    void DrawArcs(int64_t context, int64_t surface, int32_t count, const Arc* arcs) override;
    void DrawRectangle(int64_t context, int64_t surface, const DisplayRect& rectangle) override;
    void DrawRectangles(int64_t context, int64_t surface, int32_t count,
                        const DisplayRect* rectangles) override;
    void PushPixels(int64_t context, int64_t surface, int32_t flag, const DisplayRect& rectangle) override;
    void drawText(int64_t context, int64_t surface, const Text& text) override;
    void drawSurface(int64_t context, int64_t target, const SurfaceCopy& copy) override;
    void loadGlyphs(int32_t count, int32_t byteCount, const uint8_t* block) override;

    // Caret ids arrive as 32 bits while findCaret() takes 64. Plain widening keeps the sign, so -2
    // stays -2 and gives one key; going through uint32_t would turn it into 4294967294 and miss
    // the entry.
    void createCaret(int32_t caret, int64_t x, int64_t y) override;
    void destroyCaret(int32_t caret) override;
    void updateCaret(int32_t caret, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c, int64_t x3,
                     int64_t y3) override;
    void createCursor(int32_t cursor, int64_t mask, int64_t colour, int16_t hotX, int16_t hotY,
                      int32_t type) override;
    void destroyCursor(int32_t cursor) override;
    void setCursor(int32_t cursor) override;
    void showCursor(bool show, bool absolute) override;
    void setCursorPosition(int32_t cursor, int64_t x, int64_t y) override;
    bool queryCursor(CursorQuery& record) override;
    int32_t ignoreCursorRequest(const int32_t* region) override;
    void beep() override;

    // Look-ups for tests and the platform code; null when the id names none.
    AbstractWindow* findWindow(int64_t id) const;
    // The map keeps ownership, so the pointer dangles once the surface is destroyed. Look it up
    // again by id instead of holding it across handlers.
    AbstractgfxSurface* findSurface(int64_t id) const;
    AbstractgfxGraphics* findGraphics(int64_t id) const;
    PaletteRecord* findPalette(int64_t id) const;
    AbstractDCCaret* findCaret(int64_t id) const;
    // Dereferences without a test, so pixelData_ must be set before the first call; glyphCache()
    // needs the same of glyphs_.
    const PixelDataCache& pixelDataCache() const { return *pixelData_; }
    gfxFontClientRIP& glyphCache() { return *glyphs_; }
    // Null when the platform supplies no stacking order, as the headless DisplayPlatform does, so
    // test the result; the same goes for cursorManager().
    ZManager* stackingOrder() const { return zmanager_.get(); }
    DCCursorManager* cursorManager() const { return cursors_.get(); }
    AbstractgfxSurface* screenSurface() const;
    size_t windowCount() const { return windows_.size(); }
    size_t surfaceCount() const { return surfaces_.size(); }
    size_t graphicsCount() const { return graphics_.size(); }
    size_t paletteCount() const { return palettes_.size(); }
    size_t caretCount() const { return carets_.size(); }
    // A copy of the calling thread's selection cache.
    SelectionCache currentSelection();

private:
    // The conversion is one to one, so distinct ids never collide, but negative ids sort after the
    // others: -1 becomes 18446744073709551615, the last key in map order.
    static uint64_t key(int64_t id) { return static_cast<uint64_t>(id); }
    void makeStackingOrder();
    void makeGlyphCache();
    // Every selection cache forgets the object (the calling thread's first).
    void forgetSurfaceInCaches(uint64_t id);
    void forgetGraphicsInCaches(uint64_t id);
    // Destroys the surface under the id after nothing refers to it any more.
    void dropSurface(uint64_t id);
    void dropGraphics(uint64_t id);
    // Taking the unique_ptr by value moves ownership in and leaves the caller's pointer empty; a
    // caller that goes on using the surface needs findSurface() or a raw pointer taken beforehand.
    void storeSurface(uint64_t id, std::unique_ptr<AbstractgfxSurface> surface);
    // The selection step of every drawing call: the context to draw with, or null.
    AbstractgfxGraphics* select(int64_t context, int64_t surface);
    SelectionCache& threadCache();

    const int32_t sessionId_;
    DisplayClient* owner_ = nullptr;  // not owned
    // Members are destroyed in reverse order of declaration. Whatever the destructor body has left
    // in the maps therefore goes first, palettes before contexts before surfaces, then the
    // managers and caches, and this link last. Reordering these fields changes what an object may
    // still use while it is being destroyed.
    std::unique_ptr<SessionRenderLink> link_;
    std::unique_ptr<DCCursorManager> cursors_;
    std::unique_ptr<PixelDataCache> pixelData_;
    std::unique_ptr<gfxFontClientRIP> glyphs_;
    std::unique_ptr<ZManager> zmanager_;
    std::map<uint64_t, std::unique_ptr<AbstractWindow>> windows_;
    std::map<uint64_t, std::unique_ptr<AbstractDCCaret>> carets_;
    std::map<uint64_t, std::unique_ptr<AbstractgfxSurface>> surfaces_;
    std::map<uint64_t, std::unique_ptr<AbstractgfxGraphics>> graphics_;
    std::map<uint64_t, std::unique_ptr<PaletteRecord>> palettes_;
    // Not recursive: a method holding it must not call another that locks it, or the thread
    // deadlocks.
    std::mutex cacheLock_;
    // Adding a thread's entry leaves references to the other entries valid, so a reference to one
    // cache survives other threads joining the map, though not the erasure of its own entry.
    std::map<std::thread::id, SelectionCache> selections_;
};

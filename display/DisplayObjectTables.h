#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "DisplayTypes.h"

class DisplayClient;

// The session's tables of the host's display objects, with one handler per
// display request. The request table reads a request, resolves the object
// registers and calls exactly one handler; the handlers find the objects by
// id (an id that names none makes a handler do nothing). Every pointer
// argument is valid for the call only.
class DisplayObjectTables {
public:
    // Request -18.
    struct WindowUpdate {
        int64_t window = 0;
        uint16_t flags = 0;
        int64_t maskSurface = 0;
        int64_t colourSurface = 0;
        int32_t titleLength = 0;
        const wchar_t* title = nullptr;
        int32_t minimised = 0;
        int32_t rectangleCount = 0;
        const DisplayRect* rectangles = nullptr;
    };
    // The item record of a window menu insertion (request 5, types 7 and 8).
    struct MenuItemRecord {
        int32_t size = 80;
        int32_t mask = 0;
        int32_t type = 0;
        int32_t state = 0;
        int32_t commandId = 0;
        int64_t submenu = 0;
        int64_t checkedMark = 0;
        int64_t uncheckedMark = 0;
        int64_t itemData = 0;
        const wchar_t* text = nullptr;
        int32_t textLength = 0;
    };
    // Request 5: the values after the window and the type.
    struct MenuCommand {
        int32_t item = 0;
        int32_t flags = 0;
        const MenuItemRecord* record = nullptr;  // types 7 and 8
        bool hasRange = false;                   // mask 0x8 of the record
        int32_t rangeStart = 0;
        int32_t rangeEnd = 0;
    };
    // Request -56.
    struct DefinedSurface {
        int64_t surface = 0;
        int32_t width = 0;
        int32_t height = 0;
        int32_t byteCount = 0;
        int32_t bitsPerPixel = 1;
        int32_t encoding = 0;
        int64_t palette = 0;
        const uint8_t* pixels = nullptr;
        int32_t cacheId = 0;
        int32_t discardCount = 0;
        const int32_t* discards = nullptr;
    };
    // Request 9: the attribute values; a value whose bit is clear keeps its default.
    struct GraphicsAttributes {
        uint32_t foreground = 0;
        uint32_t background = 0;
        int32_t backgroundMode = 0;
        int64_t pattern = 0;
        int64_t patternX = 0;
        int64_t patternY = 0;
        int32_t rasterMode = 2;
        uint8_t creationFlag = 0;
        int32_t storedObject = 0;
        int32_t integerAttribute = 0;
        int32_t dashLength = 0;
        const uint8_t* dashes = nullptr;
        int32_t planeMask = 0;
    };
    // Request 14: one arc.
    struct Arc {
        DisplayRect box;
        int32_t angle1 = 0;
        int32_t angle2 = 0;
    };
    // Request -45.
    struct Text {
        int32_t glyphCount = 0;
        const int32_t* glyphs = nullptr;
        int32_t xCount = 0;
        const int32_t* xs = nullptr;
        int32_t yCount = 0;
        const int32_t* ys = nullptr;
        DisplayRect rectangle;
        int32_t clipCount = 0;
        const DisplayRect* clips = nullptr;
    };
    // Request -46: source and destination in the order the graphics context takes them.
    struct SurfaceCopy {
        int64_t sx = 0;
        int64_t sy = 0;
        int64_t sw = 0;
        int64_t sh = 0;
        int64_t dx = 0;
        int64_t dy = 0;
        int64_t dw = 0;
        int64_t dh = 0;
        int64_t source = 0;
        int32_t clipCount = 0;
        const DisplayRect* clips = nullptr;
        uint32_t colour = 0;
        uint32_t rasterOperation = 0xCC0020;
    };
    // Request -38's answer.
    struct CursorQuery {
        int32_t values[4] = {0, 0, 0, 0};
    };

    typedef std::function<std::unique_ptr<DisplayObjectTables>(int32_t sessionId)> Factory;

    virtual ~DisplayObjectTables();

    // The tables of a new session state, from the installed factory; null
    // when none is installed.
    static std::unique_ptr<DisplayObjectTables> create(int32_t sessionId);
    // Answers the factory it replaced.
    static Factory setFactory(Factory factory);

    virtual void setOwner(DisplayClient* owner) = 0;
    virtual void resetAll() = 0;

    // --- windows ---------------------------------------------------------------
    virtual void createWindow(int64_t window, int64_t owner, int32_t flags, int32_t extra) = 0;
    virtual void destroyWindow(int64_t window) = 0;
    virtual void moveWindow(int64_t window, int64_t x, int64_t y, int64_t width, int64_t height) = 0;
    virtual void setWindowStyle(int64_t window, int32_t a, int32_t b) = 0;
    virtual void restackWindow(int64_t window, int64_t other, int16_t position, bool flag,
                               int32_t unused) = 0;
    virtual void showWindow(int64_t window, bool visible, bool activate) = 0;
    virtual void activateWindow(int64_t window) = 0;
    virtual void setWindowOwner(int64_t window, int64_t owner) = 0;
    virtual void setWindowOrder(const int64_t* windows, int32_t count) = 0;
    virtual void updateWindow(const WindowUpdate& update) = 0;
    virtual void attachSurfaceToWindow(int64_t window, int64_t surface) = 0;
    virtual void setSurfaceWindowFlag(int64_t surface, bool flag) = 0;
    virtual void windowMenuCommand(int64_t window, int32_t type, const MenuCommand& command) = 0;

    // --- surfaces and palettes ---------------------------------------------------
    virtual void createSurface(int64_t surface, int32_t width, int32_t height, int32_t depth) = 0;
    virtual void createDefinedSurface(const DefinedSurface& surface) = 0;
    virtual void destroySurface(int64_t surface) = 0;
    virtual void selectPalette(int64_t surface, int64_t palette) = 0;
    virtual void createPalette(int64_t palette) = 0;
    virtual void setPaletteEntries(int64_t palette, int32_t start, int32_t count,
                                   const uint32_t* colours) = 0;
    virtual void setPaletteParameters(int64_t palette, int32_t a, int32_t b, int32_t c) = 0;
    virtual void deletePalette(int64_t palette) = 0;

    // --- graphics contexts -------------------------------------------------------
    virtual void createGraphics(int64_t context) = 0;
    virtual void deleteGraphics(int64_t context) = 0;
    virtual void setForegroundColor(int64_t context, uint32_t colour) = 0;
    virtual void setBackgroundColor(int64_t context, uint32_t colour) = 0;
    virtual void setBackgroundMode(int64_t context, int32_t mode) = 0;
    virtual void setRasterMode(int64_t context, int32_t mode) = 0;
    virtual void setPattern(int64_t context, int64_t pattern) = 0;
    virtual void setPatternOrg(int64_t context, int64_t x, int64_t y) = 0;
    virtual void ChangeGraphics(int64_t context, int32_t flags, const GraphicsAttributes& values) = 0;
    virtual void SetClipRegion(int64_t context, int32_t count, const DisplayRect* rectangles) = 0;

    // --- drawing -----------------------------------------------------------------
    virtual void fillRectangle(int64_t context, int64_t surface, const DisplayRect& rectangle) = 0;
    virtual void fillRectangles(int64_t context, int64_t surface, int32_t count,
                                const DisplayRect* rectangles) = 0;
    virtual void DrawLine(int64_t context, int64_t surface, const DisplayRect& line) = 0;
    virtual void DrawPolyline(int64_t context, int64_t surface, int32_t count,
                              const DisplayPoint* points) = 0;
    virtual void DrawSegments(int64_t context, int64_t surface, int32_t count,
                              const DisplayPoint* points) = 0;
    virtual void DrawArcs(int64_t context, int64_t surface, int32_t count, const Arc* arcs) = 0;
    virtual void DrawRectangle(int64_t context, int64_t surface, const DisplayRect& rectangle) = 0;
    virtual void DrawRectangles(int64_t context, int64_t surface, int32_t count,
                                const DisplayRect* rectangles) = 0;
    virtual void PushPixels(int64_t context, int64_t surface, int32_t flag, const DisplayRect& rectangle) = 0;
    virtual void drawText(int64_t context, int64_t surface, const Text& text) = 0;
    virtual void drawSurface(int64_t context, int64_t target, const SurfaceCopy& copy) = 0;
    // The block of glyph records and rows, byteCount bytes.
    virtual void loadGlyphs(int32_t count, int32_t byteCount, const uint8_t* block) = 0;

    // --- carets and cursors --------------------------------------------------------
    virtual void createCaret(int32_t caret, int64_t x, int64_t y) = 0;
    virtual void destroyCaret(int32_t caret) = 0;
    virtual void updateCaret(int32_t caret, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c,
                             int64_t x3, int64_t y3) = 0;
    virtual void createCursor(int32_t cursor, int64_t mask, int64_t colour, int16_t hotX, int16_t hotY,
                              int32_t type) = 0;
    virtual void destroyCursor(int32_t cursor) = 0;
    virtual void setCursor(int32_t cursor) = 0;
    virtual void showCursor(bool show, bool absolute) = 0;
    virtual void setCursorPosition(int32_t cursor, int64_t x, int64_t y) = 0;
    // True with the record filled when a cursor position can be reported.
    virtual bool queryCursor(CursorQuery& record) = 0;
    // Request -61 (the cursor manager's ignoreRequest): the region, or null.
    virtual int32_t ignoreCursorRequest(const int32_t* region) = 0;
    virtual void beep() = 0;
};

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DisplayObjectTables.h"

namespace zvtest {

// The handler calls of display object tables, one line each ("name v1 v2 ..."),
// from every tables object that shares the journal.
class DisplayCallJournal {
public:
    // Takes a finished line, so calls from different threads can't mix their values within one.
    void add(const std::string& line);
    // Gives a snapshot; lines added later don't appear in it.
    std::vector<std::string> lines() const;
    // Suits a check right after a single call; when other threads or tables write to the same
    // journal, the last line may be theirs.
    std::string last() const;
    // Empties the journal for all tables that share it, not just for one.
    void clear();

private:
    // Mutable so that the const readers can lock it as well.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Object tables that only write down how they were called.
class RecordingDisplayTables : public DisplayObjectTables {
public:
    // Writes its first line at once, so a journal is not empty after tables are made; clear it
    // first if only later calls matter.
    RecordingDisplayTables(int32_t sessionId, std::shared_ptr<DisplayCallJournal> journal);
    // Writes a last line, also when the object is deleted through a base pointer.
    ~RecordingDisplayTables() override;

    // What queryCursor answers.
    bool cursorKnown = false;
    // Copied out only while cursorKnown is true. Neither field is guarded by the journal's mutex,
    // so set both before another thread can query.
    CursorQuery cursor;

    void setOwner(DisplayClient* owner) override;
    void resetAll() override;
    void createWindow(int64_t window, int64_t owner, int32_t flags, int32_t extra) override;
    void destroyWindow(int64_t window) override;
    void moveWindow(int64_t window, int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setWindowStyle(int64_t window, int32_t a, int32_t b) override;
    void restackWindow(int64_t window, int64_t other, int16_t position, bool flag, int32_t unused) override;
    void showWindow(int64_t window, bool visible, bool activate) override;
    void activateWindow(int64_t window) override;
    void setWindowOwner(int64_t window, int64_t owner) override;
    // The array must hold count entries for the length of the call; the values go into the line
    // and the pointer is not kept. The same holds for the other handlers that take a count and a
    // pointer.
    void setWindowOrder(const int64_t* windows, int32_t count) override;
    void updateWindow(const WindowUpdate& update) override;
    void attachSurfaceToWindow(int64_t window, int64_t surface) override;
    void setSurfaceWindowFlag(int64_t surface, bool flag) override;
    void windowMenuCommand(int64_t window, int32_t type, const MenuCommand& command) override;
    void createSurface(int64_t surface, int32_t width, int32_t height, int32_t depth) override;
    // The whole pixel block goes into the line, so large surfaces make very long lines.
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
    // Writes the full set of attributes and not just the changed ones.
    void ChangeGraphics(int64_t context, int32_t flags, const GraphicsAttributes& values) override;
    void SetClipRegion(int64_t context, int32_t count, const DisplayRect* rectangles) override;
    void fillRectangle(int64_t context, int64_t surface, const DisplayRect& rectangle) override;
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
    // The one handler whose result a test can choose.
    bool queryCursor(CursorQuery& record) override;
    // Accepts null; otherwise region must point to four integers.
    int32_t ignoreCursorRequest(const int32_t* region) override;
    void beep() override;

private:
    // Private and separate from the journal's own add: handlers go through here, so this is the
    // one place where lines leave the object.
    void add(const std::string& line);

    // Kept only so that the destructor can name the same session as the constructor did.
    int32_t m_sessionId;
    // Shared ownership lets one journal collect the lines of several tables in a single order.
    std::shared_ptr<DisplayCallJournal> m_journal;
};

}  // namespace zvtest

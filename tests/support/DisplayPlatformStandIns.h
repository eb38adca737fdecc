/*
 * Declares replacements for windows, stacking order, cursors, graphics contexts and pixel storage,
 * so that display code can run without a window system and have its calls compared as text.
 * Constructing a StandInDisplayPlatform makes it the current DisplayPlatform, and the objects it
 * creates from then on share its journal. Pixel stores stand apart: they write no lines, and a
 * test reads their pixels and present count directly.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AbstractWindow.h"
#include "AbstractgfxBackingStore.h"
#include "DCCursorManager.h"
#include "DisplayPlatform.h"
#include "ZManager.h"
#include "renderer/RenderBackingStore.h"
#include "renderer/gfxGraphicsRIP.h"

namespace zvtest {

// Calls of the platform objects, one line each, in the order they came.
struct PlatformJournal {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    // The lines that start with prefix, in order.
    std::vector<std::string> with(const std::string& prefix) const;
    void clear() { lines.clear(); }
};

// A window that records its calls and keeps its bounds.
class RecordingPlatformWindow : public AbstractWindow {
public:
    RecordingPlatformWindow(PlatformJournal& journal, int& live);
    ~RecordingPlatformWindow() override;

    int32_t getX() override { return x_; }
    int32_t getY() override { return y_; }
    int32_t getWidth() override { return w_; }
    int32_t getHeight() override { return h_; }
    // Attaching leaves no line in the journal. The surface is not owned, yet the window's
    // destructor calls detachWindow on it, so a surface that goes away first has to be replaced by
    // null here.
    void setAttachedSurface(AbstractgfxSurface* surface) override { surface_ = surface; }
    AbstractgfxSurface* getAttachedSurface() override { return surface_; }
    void onSurfaceFlag(uint8_t flag) override;
    // Leaves no trace in the journal, so a test cannot check repaint requests through it.
    void invalidate(int64_t, int64_t, int64_t, int64_t) override {}
    void showPending() override {}

    void setSession(int32_t sessionId) override;
    void create(int64_t windowId, AbstractWindow* owner, DisplayClient* display, int32_t flags,
                int32_t extra) override;
    void setBounds(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void setStyle(int32_t a, int32_t b) override;
    void show(bool visible, bool activate) override;
    void setFocus() override;
    void setOwner(AbstractWindow* owner) override;
    void setTitle(const wchar_t* title, int32_t length) override;
    void setIcon(AbstractgfxSurface* colour, AbstractgfxSurface* mask) override;
    void setMinimized(int32_t minimised) override;
    void setRectangles(int32_t count, const DisplayRect* rectangles) override;
    void findMenuItem(int32_t item, int32_t flags) override;
    void enableMenuItem(int32_t item, int32_t flags) override;
    void removeMenuItem(int32_t item, int32_t flags) override;
    void insertMenuItem(int32_t item, bool byPosition, const DisplayObjectTables::MenuItemRecord& record,
                        bool replace) override;
    void checkMenuItem(int32_t item, int32_t flags) override;

    // Zero until create has run, and a window used as an owner before that is written as 0 as
    // well.
    int64_t id() const { return id_; }

private:
    PlatformJournal& journal_;
    int& live_;
    AbstractgfxSurface* surface_ = nullptr;
    int64_t id_ = 0;
    int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

// Keeps no stacking state, so a test checks the sequence of calls and not a resulting order.
class RecordingZManager : public ZManager {
public:
    explicit RecordingZManager(PlatformJournal& journal) : journal_(journal) {}
    void init(int32_t sessionId, WindowLookup windows) override;
    void append(int64_t windowId) override;
    void remove(int64_t windowId) override;
    void moveBehind(int64_t windowId, int64_t otherId) override;
    void moveToFront(int64_t windowId) override;
    void load(const int64_t* windowIds, int32_t count) override;
    void apply() override;

private:
    PlatformJournal& journal_;
};

// Does not track ids: setting or destroying a cursor that was never created is recorded like any
// other call.
class RecordingCursorManager : public DCCursorManager {
public:
    explicit RecordingCursorManager(PlatformJournal& journal) : journal_(journal) {}
    void createCursor(int32_t cursorId, AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX,
                      int16_t hotY, int32_t type) override;
    void destroyCursor(int32_t cursorId) override;
    void setCursor(int32_t cursorId) override;
    void showCursor(bool show, bool absolute) override;
    void reset() override;

private:
    PlatformJournal& journal_;
};

// The software context, with its target calls and setters written down.
class RecordingGraphics : public gfxGraphicsRIP {
public:
    RecordingGraphics(PlatformJournal& journal, int serial) : journal_(journal), serial_(serial) {}
    bool setTarget(AbstractgfxSurface* surface) override;
    bool selectTarget(AbstractgfxSurface* surface) override;
    bool prepareTarget() override;
    bool setForegroundColor(uint32_t colour) override;
    bool setBackgroundColor(uint32_t colour) override;
    bool setBackgroundMode(int32_t mode) override;
    bool setPattern(AbstractgfxSurface* surface) override;
    bool setPatternOrg(int32_t x, int32_t y) override;
    bool setRasterMode(int32_t mode) override;
    bool setStoredObject(void* object) override;
    bool setIntegerAttribute(int32_t value) override;
    bool setDashes(uint32_t count, const uint8_t* dashes) override;
    bool setPlaneMask(uint32_t mask) override;
    bool fillRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    int serial() const { return serial_; }

private:
    void note(const std::string& what);
    PlatformJournal& journal_;
    bool inTarget_ = false;  // the base's own calls inside a target switch are not the tables' calls
    int serial_;
};

// A backing store that is a plain pixel array, for the session state and the renderer.
class PixelArrayBackingStore : public AbstractgfxBackingStore, public RenderBackingStore {
public:
    bool create(int32_t width, int32_t height, int32_t sessionId, bool allocate) override;
    bool hasPixels() override { return !pixels_.empty(); }
    int32_t getWidth() override { return width_; }
    int32_t getHeight() override { return height_; }
    void present() override { ++presents; }
    // Points into the vector, which create refills and may reallocate, so fetch it again after a
    // resize.
    uint32_t* getPixels() override { return pixels_.empty() ? nullptr : pixels_.data(); }
    // Rows follow one another without padding: in a store 4 wide, x 1 and y 2 read element 2 * 4 +
    // 1 = 9. There is no range check, so x and y must lie inside the size given to create.
    uint32_t at(int64_t x, int64_t y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }

    int presents = 0;

private:
    int32_t width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

// Installs itself for its lifetime: recording windows, stacking order and
// cursors, counted beeps, and (with recordGraphics) recording contexts.
class StandInDisplayPlatform : public DisplayPlatform {
public:
    // With recordGraphics false, contexts come from the base class and write no lines, but
    // graphicsMade still counts them.
    explicit StandInDisplayPlatform(bool recordGraphics = false);
    ~StandInDisplayPlatform() override;

    std::unique_ptr<AbstractWindow> createPlatformWindow() override;
    std::unique_ptr<ZManager> createZManager() override;
    std::unique_ptr<DCCursorManager> createCursorManager(int32_t sessionId) override;
    std::unique_ptr<AbstractgfxGraphics> createGfxGraphics() override;
    void beep() override { ++beeps; }

    // Makes the session state's backing stores pixel arrays (the last one made is lastStore).
    static std::unique_ptr<AbstractgfxBackingStore> makeBackingStore();
    // Not owned: it is valid only while the holder of that store keeps it, and the next
    // makeBackingStore call replaces it. The constructor does not register the factory. A test
    // passes it to SessionDisplayState::setBackingStoreFactory itself, after making any
    // DisplayTestEnvironment, whose constructor sets a factory of its own.
    static PixelArrayBackingStore* lastStore;

    // Recording objects refer to this journal, and windows to liveWindows as well, even in their
    // destructors. Destroy them before the platform.
    PlatformJournal journal;
    // Windows made and not yet destroyed; zero at the end of a test shows that all of them were
    // released.
    int liveWindows = 0;
    int beeps = 0;
    int graphicsMade = 0;

private:
    bool recordGraphics_;
    DisplayPlatform* previous_;
};

}  // namespace zvtest

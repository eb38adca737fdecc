#include "DisplayPlatformStandIns.h"

#include <sstream>

#include "renderer/AbstractgfxSurface.h"

namespace zvtest {

namespace {

// Writes no prefix or padding, so 255 gives "ff". The parameter has 64 bits, and a negative
// int32_t passed directly would sign-extend to sixteen digits; callers cast to uint32_t first,
// which makes -1 come out as "ffffffff".
std::string hex(uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

}  // namespace

// An empty prefix returns every line. The prefix "gc1" also matches "gc10.setTarget screen", so
// include the dot to get the lines of one context.
std::vector<std::string> PlatformJournal::with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

RecordingPlatformWindow::RecordingPlatformWindow(PlatformJournal& journal, int& live)
    : journal_(journal), live_(live) {
    ++live_;
}

RecordingPlatformWindow::~RecordingPlatformWindow() {
    // The surface is told while this window is still whole, so that it can let go of its pointer.
    // The attached surface must therefore still exist at this point.
    if (surface_) surface_->detachWindow(this);
    --live_;
    journal_.add("window.destroyed " + std::to_string(id_));
}

void RecordingPlatformWindow::onSurfaceFlag(uint8_t flag) {
    journal_.add("window.onSurfaceFlag " + std::to_string(flag));
}

void RecordingPlatformWindow::setSession(int32_t sessionId) {
    journal_.add("window.setSession " + std::to_string(sessionId));
}

void RecordingPlatformWindow::create(int64_t windowId, AbstractWindow* owner, DisplayClient*, int32_t flags,
                                     int32_t extra) {
    id_ = windowId;
    // A null owner, or one that is not a recording window, becomes null here and is written as
    // owner 0. Flags are hexadecimal and extra is decimal: window 7 without an owner, with flags
    // 16 and extra 2, gives "window.create 7 owner 0 10 2".
    const RecordingPlatformWindow* o = dynamic_cast<RecordingPlatformWindow*>(owner);
    journal_.add("window.create " + std::to_string(windowId) + " owner " + std::to_string(o ? o->id() : 0) +
                 " " + hex(static_cast<uint32_t>(flags)) + " " + std::to_string(extra));
}

void RecordingPlatformWindow::setBounds(int64_t x, int64_t y, int64_t width, int64_t height) {
    // The getters answer in 32 bits, so the kept values are narrowed, while the line shows the
    // 64-bit arguments as they came.
    x_ = static_cast<int32_t>(x);
    y_ = static_cast<int32_t>(y);
    w_ = static_cast<int32_t>(width);
    h_ = static_cast<int32_t>(height);
    journal_.add("window.setBounds " + std::to_string(x) + " " + std::to_string(y) + " " +
                 std::to_string(width) + " " + std::to_string(height));
}

void RecordingPlatformWindow::setStyle(int32_t a, int32_t b) {
    journal_.add("window.setStyle " + std::to_string(a) + " " + std::to_string(b));
}

void RecordingPlatformWindow::show(bool visible, bool activate) {
    journal_.add("window.show " + std::to_string(visible) + " " + std::to_string(activate));
}

void RecordingPlatformWindow::setFocus() { journal_.add("window.setFocus"); }

void RecordingPlatformWindow::setOwner(AbstractWindow* owner) {
    const RecordingPlatformWindow* o = dynamic_cast<RecordingPlatformWindow*>(owner);
    journal_.add("window.setOwner " + std::to_string(o ? o->id() : 0));
}

void RecordingPlatformWindow::setTitle(const wchar_t* title, int32_t length) {
    std::string narrow;
    // Reads exactly length characters, so title needs no terminator, and a length of zero or less
    // gives an empty title. Each character is cut to a char: ASCII survives, but U+0141 is left
    // with its low byte 0x41, an "A".
    for (int32_t i = 0; i < length; ++i) narrow.push_back(static_cast<char>(title[i]));
    journal_.add("window.setTitle " + narrow);
}

void RecordingPlatformWindow::setIcon(AbstractgfxSurface* colour, AbstractgfxSurface* mask) {
    journal_.add(std::string("window.setIcon ") + (colour ? "colour" : "none") + " " +
                 (mask ? "mask" : "none"));
}

void RecordingPlatformWindow::setMinimized(int32_t minimised) {
    journal_.add("window.setMinimized " + std::to_string(minimised));
}

void RecordingPlatformWindow::setRectangles(int32_t count, const DisplayRect*) {
    journal_.add("window.setRectangles " + std::to_string(count));
}

void RecordingPlatformWindow::findMenuItem(int32_t item, int32_t flags) {
    journal_.add("menu.find " + hex(static_cast<uint32_t>(item)) + " " + hex(static_cast<uint32_t>(flags)));
}

void RecordingPlatformWindow::enableMenuItem(int32_t item, int32_t flags) {
    journal_.add("menu.enable " + hex(static_cast<uint32_t>(item)) + " " + hex(static_cast<uint32_t>(flags)));
}

void RecordingPlatformWindow::removeMenuItem(int32_t item, int32_t flags) {
    journal_.add("menu.remove " + hex(static_cast<uint32_t>(item)) + " " + hex(static_cast<uint32_t>(flags)));
}

void RecordingPlatformWindow::insertMenuItem(int32_t item, bool byPosition,
                                             const DisplayObjectTables::MenuItemRecord& record,
                                             bool replace) {
    // Insert and replace share this call and differ only in the verb. Of the record, only
    // commandId is written: inserting at item 16 by position with command 32 gives "menu.insert 10
    // 1 command 20", since item and command are hexadecimal.
    journal_.add(std::string(replace ? "menu.replace " : "menu.insert ") + hex(static_cast<uint32_t>(item)) +
                 " " + std::to_string(byPosition) + " command " +
                 hex(static_cast<uint32_t>(record.commandId)));
}

void RecordingPlatformWindow::checkMenuItem(int32_t item, int32_t flags) {
    journal_.add("menu.check " + hex(static_cast<uint32_t>(item)) + " " + hex(static_cast<uint32_t>(flags)));
}

void RecordingZManager::init(int32_t sessionId, WindowLookup) {
    journal_.add("z.init " + std::to_string(sessionId));
}
void RecordingZManager::append(int64_t id) { journal_.add("z.append " + std::to_string(id)); }
void RecordingZManager::remove(int64_t id) { journal_.add("z.remove " + std::to_string(id)); }
void RecordingZManager::moveBehind(int64_t id, int64_t other) {
    journal_.add("z.moveBehind " + std::to_string(id) + " " + std::to_string(other));
}
void RecordingZManager::moveToFront(int64_t id) { journal_.add("z.moveToFront " + std::to_string(id)); }
void RecordingZManager::load(const int64_t* ids, int32_t count) {
    // The whole order goes on one line: ids 3 and 7 give "z.load 3 7". With a count of zero, ids
    // is not read and the line is "z.load" alone.
    std::string line = "z.load";
    for (int32_t i = 0; i < count; ++i) line += " " + std::to_string(ids[i]);
    journal_.add(line);
}
void RecordingZManager::apply() { journal_.add("z.apply"); }

void RecordingCursorManager::createCursor(int32_t id, AbstractgfxSurface* mask, AbstractgfxSurface* colour,
                                          int16_t hotX, int16_t hotY, int32_t type) {
    journal_.add("cursor.create " + std::to_string(id) + " " + (mask ? "mask" : "none") + " " +
                 (colour ? "colour" : "none") + " " + std::to_string(hotX) + " " + std::to_string(hotY) +
                 " " + std::to_string(type));
}
void RecordingCursorManager::destroyCursor(int32_t id) {
    journal_.add("cursor.destroy " + std::to_string(id));
}
void RecordingCursorManager::setCursor(int32_t id) { journal_.add("cursor.set " + std::to_string(id)); }
void RecordingCursorManager::showCursor(bool show, bool absolute) {
    journal_.add("cursor.show " + std::to_string(show) + " " + std::to_string(absolute));
}
void RecordingCursorManager::reset() { journal_.add("cursor.reset"); }

// The serial tells contexts apart in the shared journal: the second one made writes
// "gc2.setRasterMode 13" for mode 13. While inTarget_ is set the line is dropped, but the calling
// override still passes its call to the base.
void RecordingGraphics::note(const std::string& what) {
    if (inTarget_) return;
    journal_.add("gc" + std::to_string(serial_) + "." + what);
}

bool RecordingGraphics::setTarget(AbstractgfxSurface* surface) {
    // The line has to be written before the flag goes up, or note would drop it too. The flag
    // comes down again before the return, so that setters called afterwards are recorded.
    note(std::string("setTarget ") + (surface ? "surface" : "screen"));
    inTarget_ = true;
    const bool done = gfxGraphicsRIP::setTarget(surface);
    inTarget_ = false;
    return done;
}
bool RecordingGraphics::selectTarget(AbstractgfxSurface* surface) {
    note(std::string("selectTarget ") + (surface ? "surface" : "screen"));
    inTarget_ = true;
    const bool done = gfxGraphicsRIP::selectTarget(surface);
    inTarget_ = false;
    return done;
}
bool RecordingGraphics::prepareTarget() {
    // The flag is not raised here, so if the base reaches one of the overridden setters through a
    // virtual call, that setter adds its own line after this one.
    note("prepareTarget");
    return gfxGraphicsRIP::prepareTarget();
}
bool RecordingGraphics::setForegroundColor(uint32_t c) {
    note("setForegroundColor " + hex(c));
    return gfxGraphicsRIP::setForegroundColor(c);
}
bool RecordingGraphics::setBackgroundColor(uint32_t c) {
    note("setBackgroundColor " + hex(c));
    return gfxGraphicsRIP::setBackgroundColor(c);
}
bool RecordingGraphics::setBackgroundMode(int32_t m) {
    note("setBackgroundMode " + std::to_string(m));
    return gfxGraphicsRIP::setBackgroundMode(m);
}
bool RecordingGraphics::setPattern(AbstractgfxSurface* s) {
    note(std::string("setPattern ") + (s ? "surface" : "none"));
    return gfxGraphicsRIP::setPattern(s);
}
bool RecordingGraphics::setPatternOrg(int32_t x, int32_t y) {
    note("setPatternOrg " + std::to_string(x) + " " + std::to_string(y));
    return gfxGraphicsRIP::setPatternOrg(x, y);
}
bool RecordingGraphics::setRasterMode(int32_t m) {
    note("setRasterMode " + std::to_string(m));
    return gfxGraphicsRIP::setRasterMode(m);
}
bool RecordingGraphics::setStoredObject(void* o) {
    note("setStoredObject " + std::to_string(reinterpret_cast<intptr_t>(o)));
    return gfxGraphicsRIP::setStoredObject(o);
}
bool RecordingGraphics::setIntegerAttribute(int32_t v) {
    note("setIntegerAttribute " + std::to_string(v));
    return gfxGraphicsRIP::setIntegerAttribute(v);
}
bool RecordingGraphics::setDashes(uint32_t count, const uint8_t* d) {
    note("setDashes " + std::to_string(count));
    return gfxGraphicsRIP::setDashes(count, d);
}
bool RecordingGraphics::setPlaneMask(uint32_t m) {
    note("setPlaneMask " + hex(m));
    return gfxGraphicsRIP::setPlaneMask(m);
}
bool RecordingGraphics::fillRectangle(int64_t l, int64_t t, int64_t r, int64_t b) {
    // No coordinates are written, so a test that needs the place of a fill has to look at the
    // pixels.
    note("fillRectangle");
    return gfxGraphicsRIP::fillRectangle(l, t, r, b);
}

bool PixelArrayBackingStore::create(int32_t width, int32_t height, int32_t, bool) {
    width_ = width;
    height_ = height;
    // The casts come before the multiplication because 50000 by 50000 would overflow int32_t.
    // Calling create again discards the earlier contents and gives every pixel the same start
    // value. A zero width or height leaves the array empty, after which hasPixels is false and
    // getPixels returns null.
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
    return true;
}

PixelArrayBackingStore* StandInDisplayPlatform::lastStore = nullptr;

StandInDisplayPlatform::StandInDisplayPlatform(bool recordGraphics)
    : recordGraphics_(recordGraphics), previous_(DisplayPlatform::install(this)) {}

// Nested platforms must end in the reverse order of their creation, because each one puts back the
// platform it replaced.
StandInDisplayPlatform::~StandInDisplayPlatform() { DisplayPlatform::install(previous_); }

std::unique_ptr<AbstractWindow> StandInDisplayPlatform::createPlatformWindow() {
    return std::unique_ptr<AbstractWindow>(new RecordingPlatformWindow(journal, liveWindows));
}

std::unique_ptr<ZManager> StandInDisplayPlatform::createZManager() {
    return std::unique_ptr<ZManager>(new RecordingZManager(journal));
}

std::unique_ptr<DCCursorManager> StandInDisplayPlatform::createCursorManager(int32_t) {
    return std::unique_ptr<DCCursorManager>(new RecordingCursorManager(journal));
}

std::unique_ptr<AbstractgfxGraphics> StandInDisplayPlatform::createGfxGraphics() {
    // Contexts are counted even when they are not recorded. Counting before the serial is passed
    // on makes serials start at 1, so a first recording context writes lines that begin with
    // "gc1.".
    ++graphicsMade;
    if (!recordGraphics_) return DisplayPlatform::createGfxGraphics();
    return std::unique_ptr<AbstractgfxGraphics>(new RecordingGraphics(journal, graphicsMade));
}

std::unique_ptr<AbstractgfxBackingStore> StandInDisplayPlatform::makeBackingStore() {
    PixelArrayBackingStore* store = new PixelArrayBackingStore();
    lastStore = store;
    return std::unique_ptr<AbstractgfxBackingStore>(store);
}

}  // namespace zvtest

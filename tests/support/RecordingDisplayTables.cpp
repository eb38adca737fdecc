/*
 * Turns every call on the display tables into one line of text and appends it to a journal, so a
 * test can compare whole lines instead of inspecting objects. Each handler builds its line with
 * the local Line helper, the call's name first and then its values in a fixed order, and passes
 * the finished text through add to the shared journal. Lists are written with their count before
 * them, which keeps neighbouring lists apart. Nothing is drawn or remembered between calls, so
 * handlers may come in any order and with ids that were never created.
 */
#include "RecordingDisplayTables.h"

#include <sstream>

namespace zvtest {

namespace {

// Builds one journal line: a name, then values that each bring their own leading space, so no
// trailing space is left to upset a comparison. The methods return the line itself, which lets a
// handler chain them on a temporary and finish with str().
class Line {
public:
    explicit Line(const char* name) { m_text << name; }
    template <class T>
    Line& operator<<(const T& value) {
        // Widening to int64_t makes small types print as numbers: a uint8_t of 65 gives 65 and not
        // the letter A, and true gives 1. An unsigned 32-bit value keeps its size, so 0xFFFFFFFF
        // gives 4294967295 and not -1.
        m_text << ' ' << static_cast<int64_t>(value);
        return *this;
    }
    // Adds four plain numbers without a label, in the order left, top, right, bottom.
    Line& rect(const DisplayRect& r) { return *this << r.left << r.top << r.right << r.bottom; }
    // Needed for text because operator<< casts its value to an integer. The word is written as it
    // is, without quotes or escapes.
    Line& word(const std::string& text) {
        m_text << ' ' << text;
        return *this;
    }
    std::string str() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

// Makes wide text printable and keeps null apart from empty: null gives a bare dash, empty text
// gives two quotes. Characters from 128 up become a question mark, so two different non-ASCII
// titles of equal length can give the same line. The text must end in a NUL, since no length is
// passed.
std::string narrowText(const wchar_t* text) {
    if (text == nullptr) return "-";
    std::string out;
    for (const wchar_t* p = text; *p != 0; ++p) out += *p < 128 ? static_cast<char>(*p) : '?';
    return "'" + out + "'";
}

}  // namespace

void DisplayCallJournal::add(const std::string& line) {
    // Several tables objects may share one journal, so the lock keeps their appends whole; lines
    // stand in the order in which the lock was taken.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.push_back(line);
}

std::vector<std::string> DisplayCallJournal::lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while more calls arrive.
    return m_lines;
}

std::string DisplayCallJournal::last() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // back() on an empty vector is undefined, hence the check; an empty journal gives an empty
    // string.
    return m_lines.empty() ? std::string() : m_lines.back();
}

void DisplayCallJournal::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.clear();
}

RecordingDisplayTables::RecordingDisplayTables(int32_t sessionId, std::shared_ptr<DisplayCallJournal> journal)
    : m_sessionId(sessionId), m_journal(std::move(journal)) {
    // Creation and destruction are journalled with the session id, so a test can see which
    // session's tables came and went. Session 3 gives "tablesCreated 3".
    add((Line("tablesCreated") << sessionId).str());
}

RecordingDisplayTables::~RecordingDisplayTables() { add((Line("tablesDestroyed") << m_sessionId).str()); }

// The journal pointer is used without a check, so the constructor must be given a real journal.
void RecordingDisplayTables::add(const std::string& line) { m_journal->add(line); }

void RecordingDisplayTables::setOwner(DisplayClient* owner) {
    // Writes only whether there is an owner, 1 or 0, because an address would differ from run to
    // run. The pointer is not kept.
    add((Line("setOwner") << (owner != nullptr)).str());
}
void RecordingDisplayTables::resetAll() { add("resetAll"); }

void RecordingDisplayTables::createWindow(int64_t window, int64_t owner, int32_t flags, int32_t extra) {
    add((Line("createWindow") << window << owner << flags << extra).str());
}
void RecordingDisplayTables::destroyWindow(int64_t window) { add((Line("destroyWindow") << window).str()); }
void RecordingDisplayTables::moveWindow(int64_t window, int64_t x, int64_t y, int64_t width, int64_t height) {
    add((Line("moveWindow") << window << x << y << width << height).str());
}
void RecordingDisplayTables::setWindowStyle(int64_t window, int32_t a, int32_t b) {
    add((Line("setWindowStyle") << window << a << b).str());
}
void RecordingDisplayTables::restackWindow(int64_t window, int64_t other, int16_t position, bool flag,
                                           int32_t unused) {
    // The last value is written too, despite its parameter name, so a change in it shows up in the
    // line.
    add((Line("restackWindow") << window << other << position << flag << unused).str());
}
void RecordingDisplayTables::showWindow(int64_t window, bool visible, bool activate) {
    add((Line("showWindow") << window << visible << activate).str());
}
void RecordingDisplayTables::activateWindow(int64_t window) { add((Line("activateWindow") << window).str()); }
void RecordingDisplayTables::setWindowOwner(int64_t window, int64_t owner) {
    add((Line("setWindowOwner") << window << owner).str());
}
void RecordingDisplayTables::setWindowOrder(const int64_t* windows, int32_t count) {
    Line line("setWindowOrder");
    line << count;
    // Windows 7 and 9 give "setWindowOrder 2 7 9". With a count of zero or less the array is not
    // touched and may be null.
    for (int32_t i = 0; i < count; ++i) line << windows[i];
    add(line.str());
}
void RecordingDisplayTables::updateWindow(const WindowUpdate& u) {
    Line line("updateWindow");
    line << u.window << u.flags << u.maskSurface << u.colourSurface << u.titleLength;
    // The title is read up to its NUL and not by titleLength, which is written just as it came. A
    // length that disagrees with the text therefore stays visible.
    line.word(narrowText(u.title));
    line << u.minimised << u.rectangleCount;
    for (int32_t i = 0; i < u.rectangleCount; ++i) line.rect(u.rectangles[i]);
    add(line.str());
}
void RecordingDisplayTables::attachSurfaceToWindow(int64_t window, int64_t surface) {
    add((Line("attachSurfaceToWindow") << window << surface).str());
}
void RecordingDisplayTables::setSurfaceWindowFlag(int64_t surface, bool flag) {
    add((Line("setSurfaceWindowFlag") << surface << flag).str());
}
void RecordingDisplayTables::windowMenuCommand(int64_t window, int32_t type, const MenuCommand& c) {
    Line line("windowMenuCommand");
    line << window << type << c.item << c.flags;
    // The record and the range are both optional and independent; the words "record" and "range"
    // mark which of them follow. Window 5, type 1, item 2, flags 0 and a range of 3 to 4 give
    // "windowMenuCommand 5 1 2 0 range 3 4".
    if (c.record != nullptr) {
        const MenuItemRecord& r = *c.record;
        line.word("record");
        line << r.size << r.mask << r.type << r.state << r.commandId << r.itemData << r.textLength;
        line.word(narrowText(r.text));
    }
    if (c.hasRange) line.word("range") << c.rangeStart << c.rangeEnd;
    add(line.str());
}
void RecordingDisplayTables::createSurface(int64_t surface, int32_t width, int32_t height, int32_t depth) {
    add((Line("createSurface") << surface << width << height << depth).str());
}
void RecordingDisplayTables::createDefinedSurface(const DefinedSurface& s) {
    Line line("createDefinedSurface");
    line << s.surface << s.width << s.height << s.byteCount << s.bitsPerPixel << s.encoding << s.palette;
    line.word("pixels");
    // Null pixels give a dash even when byteCount is above zero, and the loop that would read them
    // is skipped. Otherwise byteCount entries must be readable.
    if (s.pixels == nullptr) {
        line.word("-");
    } else {
        for (int32_t i = 0; i < s.byteCount; ++i) line << s.pixels[i];
    }
    // The label separates the pixel values from the cache id, which would otherwise look like one
    // more pixel.
    line.word("cache") << s.cacheId << s.discardCount;
    for (int32_t i = 0; i < s.discardCount; ++i) line << s.discards[i];
    add(line.str());
}
void RecordingDisplayTables::destroySurface(int64_t surface) {
    add((Line("destroySurface") << surface).str());
}
void RecordingDisplayTables::selectPalette(int64_t surface, int64_t palette) {
    add((Line("selectPalette") << surface << palette).str());
}
void RecordingDisplayTables::createPalette(int64_t palette) { add((Line("createPalette") << palette).str()); }
void RecordingDisplayTables::setPaletteEntries(int64_t palette, int32_t start, int32_t count,
                                               const uint32_t* colours) {
    Line line("setPaletteEntries");
    line << palette << start << count;
    // The colours are read from index 0 whatever start is: start 10 with two colours reads
    // colours[0] and colours[1].
    for (int32_t i = 0; i < count; ++i) line << colours[i];
    add(line.str());
}
void RecordingDisplayTables::setPaletteParameters(int64_t palette, int32_t a, int32_t b, int32_t c) {
    add((Line("setPaletteParameters") << palette << a << b << c).str());
}
void RecordingDisplayTables::deletePalette(int64_t palette) { add((Line("deletePalette") << palette).str()); }
void RecordingDisplayTables::createGraphics(int64_t context) {
    add((Line("createGraphics") << context).str());
}
void RecordingDisplayTables::deleteGraphics(int64_t context) {
    add((Line("deleteGraphics") << context).str());
}
void RecordingDisplayTables::setForegroundColor(int64_t context, uint32_t colour) {
    add((Line("setForegroundColor") << context << colour).str());
}
void RecordingDisplayTables::setBackgroundColor(int64_t context, uint32_t colour) {
    add((Line("setBackgroundColor") << context << colour).str());
}
void RecordingDisplayTables::setBackgroundMode(int64_t context, int32_t mode) {
    add((Line("setBackgroundMode") << context << mode).str());
}
void RecordingDisplayTables::setRasterMode(int64_t context, int32_t mode) {
    add((Line("setRasterMode") << context << mode).str());
}
void RecordingDisplayTables::setPattern(int64_t context, int64_t pattern) {
    add((Line("setPattern") << context << pattern).str());
}
void RecordingDisplayTables::setPatternOrg(int64_t context, int64_t x, int64_t y) {
    add((Line("setPatternOrg") << context << x << y).str());
}
void RecordingDisplayTables::ChangeGraphics(int64_t context, int32_t flags, const GraphicsAttributes& v) {
    Line line("ChangeGraphics");
    // All attributes are written whatever the flags say, so those the flags don't select must hold
    // settled values too if the line is to be compared.
    line << context << flags << v.foreground << v.background << v.backgroundMode << v.pattern << v.patternX
         << v.patternY << v.rasterMode << v.creationFlag << v.storedObject << v.integerAttribute
         << v.dashLength;
    // The length is written even when the dashes are null, but then no dash values follow. Dashes
    // 3 and 1 with plane mask 255 end the line in "2 3 1 255"; null dashes with the same length
    // end it in "2 255".
    for (int32_t i = 0; i < v.dashLength && v.dashes != nullptr; ++i) line << v.dashes[i];
    line << v.planeMask;
    add(line.str());
}
void RecordingDisplayTables::SetClipRegion(int64_t context, int32_t count, const DisplayRect* rectangles) {
    Line line("SetClipRegion");
    line << context << count;
    // Each rectangle adds four numbers, so a count of 2 is followed by eight.
    for (int32_t i = 0; i < count; ++i) line.rect(rectangles[i]);
    add(line.str());
}
void RecordingDisplayTables::fillRectangle(int64_t context, int64_t surface, const DisplayRect& r) {
    add((Line("fillRectangle") << context << surface).rect(r).str());
}
void RecordingDisplayTables::fillRectangles(int64_t context, int64_t surface, int32_t count,
                                            const DisplayRect* rectangles) {
    Line line("fillRectangles");
    line << context << surface << count;
    for (int32_t i = 0; i < count; ++i) line.rect(rectangles[i]);
    add(line.str());
}
void RecordingDisplayTables::DrawLine(int64_t context, int64_t surface, const DisplayRect& l) {
    // The line arrives as a rectangle, and its four fields are written in the same order as for a
    // real one, without sorting the ends.
    add((Line("DrawLine") << context << surface).rect(l).str());
}
void RecordingDisplayTables::DrawPolyline(int64_t context, int64_t surface, int32_t count,
                                          const DisplayPoint* points) {
    Line line("DrawPolyline");
    line << context << surface << count;
    for (int32_t i = 0; i < count; ++i) line << points[i].x << points[i].y;
    add(line.str());
}
void RecordingDisplayTables::DrawSegments(int64_t context, int64_t surface, int32_t count,
                                          const DisplayPoint* points) {
    Line line("DrawSegments");
    line << context << surface << count;
    // The count is of points, not of segments: a count of 4 reads four points and writes eight
    // numbers.
    for (int32_t i = 0; i < count; ++i) line << points[i].x << points[i].y;
    add(line.str());
}
void RecordingDisplayTables::DrawArcs(int64_t context, int64_t surface, int32_t count, const Arc* arcs) {
    Line line("DrawArcs");
    line << context << surface << count;
    // Each arc takes six numbers: the four of its box and then its two angles.
    for (int32_t i = 0; i < count; ++i) line.rect(arcs[i].box) << arcs[i].angle1 << arcs[i].angle2;
    add(line.str());
}
void RecordingDisplayTables::DrawRectangle(int64_t context, int64_t surface, const DisplayRect& r) {
    add((Line("DrawRectangle") << context << surface).rect(r).str());
}
void RecordingDisplayTables::DrawRectangles(int64_t context, int64_t surface, int32_t count,
                                            const DisplayRect* rectangles) {
    Line line("DrawRectangles");
    line << context << surface << count;
    for (int32_t i = 0; i < count; ++i) line.rect(rectangles[i]);
    add(line.str());
}
void RecordingDisplayTables::PushPixels(int64_t context, int64_t surface, int32_t flag,
                                        const DisplayRect& r) {
    add((Line("PushPixels") << context << surface << flag).rect(r).str());
}
void RecordingDisplayTables::drawText(int64_t context, int64_t surface, const Text& t) {
    Line line("drawText");
    // Glyphs, x values and y values each have their own count, and the lists need not be equally
    // long. Glyphs 5 and 6 with one x of 10 and one y of 20 give "2 5 6 x 1 10 y 1 20" after the
    // two ids.
    line << context << surface << t.glyphCount;
    for (int32_t i = 0; i < t.glyphCount; ++i) line << t.glyphs[i];
    line.word("x") << t.xCount;
    for (int32_t i = 0; i < t.xCount; ++i) line << t.xs[i];
    line.word("y") << t.yCount;
    for (int32_t i = 0; i < t.yCount; ++i) line << t.ys[i];
    line.word("rect").rect(t.rectangle);
    line.word("clip") << t.clipCount;
    for (int32_t i = 0; i < t.clipCount; ++i) line.rect(t.clips[i]);
    add(line.str());
}
void RecordingDisplayTables::drawSurface(int64_t context, int64_t target, const SurfaceCopy& s) {
    Line line("drawSurface");
    line << context << target << s.sx << s.sy << s.sw << s.sh << s.dx << s.dy << s.dw << s.dh << s.source
         << s.clipCount;
    // The clip rectangles stand between their count and the colour, so the last two numbers of the
    // line are always the colour and the raster operation.
    for (int32_t i = 0; i < s.clipCount; ++i) line.rect(s.clips[i]);
    line << s.colour << s.rasterOperation;
    add(line.str());
}
void RecordingDisplayTables::loadGlyphs(int32_t count, int32_t byteCount, const uint8_t* block) {
    Line line("loadGlyphs");
    line << count << byteCount;
    // The loop is bounded by byteCount; count is only written. One glyph with the bytes 1 and 255
    // gives "loadGlyphs 1 2 1 255".
    for (int32_t i = 0; i < byteCount; ++i) line << block[i];
    add(line.str());
}
void RecordingDisplayTables::createCaret(int32_t caret, int64_t x, int64_t y) {
    add((Line("createCaret") << caret << x << y).str());
}
void RecordingDisplayTables::destroyCaret(int32_t caret) { add((Line("destroyCaret") << caret).str()); }
void RecordingDisplayTables::updateCaret(int32_t caret, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                         int32_t c, int64_t x3, int64_t y3) {
    add((Line("updateCaret") << caret << x1 << y1 << x2 << y2 << c << x3 << y3).str());
}
void RecordingDisplayTables::createCursor(int32_t cursor, int64_t mask, int64_t colour, int16_t hotX,
                                          int16_t hotY, int32_t type) {
    add((Line("createCursor") << cursor << mask << colour << hotX << hotY << type).str());
}
void RecordingDisplayTables::destroyCursor(int32_t cursor) { add((Line("destroyCursor") << cursor).str()); }
void RecordingDisplayTables::setCursor(int32_t cursor) { add((Line("setCursor") << cursor).str()); }
void RecordingDisplayTables::showCursor(bool show, bool absolute) {
    add((Line("showCursor") << show << absolute).str());
}
void RecordingDisplayTables::setCursorPosition(int32_t cursor, int64_t x, int64_t y) {
    add((Line("setCursorPosition") << cursor << x << y).str());
}
bool RecordingDisplayTables::queryCursor(CursorQuery& record) {
    // The query is journalled even when it goes unanswered. In that case the caller's record is
    // left untouched, so the return value must be checked before reading it.
    add("queryCursor");
    if (cursorKnown) record = cursor;
    return cursorKnown;
}
int32_t RecordingDisplayTables::ignoreCursorRequest(const int32_t* region) {
    Line line("ignoreCursorRequest");
    // A region is optional and shown as a dash when null; otherwise exactly four integers are read
    // from it.
    if (region == nullptr) {
        line.word("-");
    } else {
        line << region[0] << region[1] << region[2] << region[3];
    }
    add(line.str());
    // The answer is 0 whatever the region, so a test can't steer it as it can queryCursor.
    return 0;
}
void RecordingDisplayTables::beep() { add("beep"); }

}  // namespace zvtest

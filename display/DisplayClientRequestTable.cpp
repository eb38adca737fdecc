// The reading side of the display protocol: one case per request id.
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "DisplayClient.h"
#include "DisplayClock.h"
#include "DisplayInformation.h"
#include "DisplayObjectTables.h"
#include "DisplaySessionAccess.h"
#include "DisplayStateRegistry.h"
#include "PointDecoder.h"
#include "SessionDisplayState.h"

namespace {

// A request that cannot be read whole (or whose sizes are refused).
class RequestFailure : public std::runtime_error {
public:
    // Thrown while a request is being read; the catch-all in handleRequest turns it into a failure
    // report that carries the request id, not this text.
    explicit RequestFailure(const char* what) : std::runtime_error(what) {}
};

// A failure inside a batch, on its way to the batch.
struct BatchEnded {};

// Adds with wrap-around. Signed overflow is undefined in C++, and both operands can come straight
// from the wire, so the sum is made in unsigned arithmetic: 2147483647 plus 64 gives -2147483585
// instead of undefined behaviour.
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A text read from the channel, given back with the channel's freeString.
class OwnedText {
public:
    OwnedText() = default;
    explicit OwnedText(wchar_t* text) : m_text(text) {}
    ~OwnedText() { CS_Channel::freeString(m_text); }
    // The source is left null, so just one of the two objects gives the string back to the
    // channel.
    OwnedText(OwnedText&& other) noexcept : m_text(other.m_text) { other.m_text = nullptr; }
    OwnedText& operator=(OwnedText&& other) noexcept {
        // Swapping hands the old text to the source object, whose destructor frees it. For the
        // usual assignment from a temporary that happens at the end of the statement.
        std::swap(m_text, other.m_text);
        return *this;
    }
    const wchar_t* get() const { return m_text; }

private:
    wchar_t* m_text = nullptr;
};

constexpr int32_t kRasterCopy = 0xCC0020;

}  // namespace

// Reads the fields of one request in wire order and gives access to the session's four registers,
// r0 to r3. Requests leave out ids that a register already holds, so a handler that sets or reads
// the wrong register misdirects the requests that follow. It keeps references to the channel and
// must not outlive the handleRequest call that made it.
class DisplayClient::Reader {
public:
    Reader(const CS_RCPtr<CS_Channel*>& channel, CS_Channel& c, SessionDisplayState* state)
        : handle(channel), c(c), state(state) {}

    int32_t i() { return c.readInt(); }
    // Counts, sizes and some ids travel with 64 taken off: -64 on the wire means 0, 0 means 64 and
    // -54 means 10. Reading such a field with i() instead gives a value that is 64 too small.
    int32_t biased() { return wrapAdd(c.readInt(), 64); }
    bool b() { return c.readBoolean(); }
    uint8_t byte() { return c.readByte(); }
    OwnedText text() { return OwnedText(c.readUTF()); }

    // Decoded against the session's histories; consumed only without one.
    DisplayPoint point(bool live = true) {
        // The bytes have to be taken from the channel even when the point is of no use, because
        // the next field starts right behind them. The caller then gets a default point.
        if (state == nullptr || !live) {
            skipPoint(c);
            return DisplayPoint{};
        }
        return readPoint(c, state->firstHistory());
    }
    DisplayRect pair(bool live = true) {
        if (state == nullptr || !live) {
            skipPoint(c);
            skipPoint(c);
            return DisplayRect{};
        }
        // Pairs use the first history, which single points share, and the second one as well.
        // Points and pairs must therefore be decoded in exactly the order in which they arrive.
        return readPointPair(c, state->firstHistory(), state->secondHistory());
    }

    // A list length from the wire: negative or beyond the bound is a failure.
    static uint32_t count(int64_t n) {
        // The parameter is 64 bits wide so that both signed and unsigned callers fit. A wire value
        // of -1 fails the sign test when passed as it is, and arrives as 4294967295 for the upper
        // bound when the caller casts it to unsigned first. The check comes before any vector is
        // sized from the number.
        if (n < 0 || n > static_cast<int64_t>(displaylimits::kMaxListItems))
            throw RequestFailure("list count out of range");
        return static_cast<uint32_t>(n);
    }
    static uint32_t byteCount(int64_t n) {
        if (n < 0 || n > static_cast<int64_t>(displaylimits::kMaxBlockBytes))
            throw RequestFailure("byte count out of range");
        return static_cast<uint32_t>(n);
    }
    std::vector<int32_t> ints(uint32_t n) {
        std::vector<int32_t> values(n);
        for (uint32_t k = 0; k < n; ++k) values[k] = i();
        return values;
    }
    // Turns a list of differences into absolute values. With 1, 2 and -3 on the wire the results
    // are 65, 67 and 64. The running value starts afresh with each call, so the lists of one
    // request do not depend on each other.
    std::vector<int32_t> deltas(uint32_t n) {
        std::vector<int32_t> values(n);
        int32_t previous = 64;
        for (uint32_t k = 0; k < n; ++k) {
            // The first value is biased by 64, every later one by its predecessor.
            previous = wrapAdd(i(), k == 0 ? 64 : previous);
            values[k] = previous;
        }
        return values;
    }
    std::vector<DisplayRect> pairs(uint32_t n, bool live = true) {
        std::vector<DisplayRect> values(n);
        for (uint32_t k = 0; k < n; ++k) values[k] = pair(live);
        return values;
    }
    std::vector<uint8_t> bytes(uint32_t n) {
        std::vector<uint8_t> block(n);
        if (n > 0) c.readFully(block.data(), 0, static_cast<int32_t>(n));
        return block;
    }
    // Registers hold 64-bit values. Without a bound session every register reads as 0, which
    // passes the handlers' tests for negative ids, and setR does nothing. Any k other than 0, 1 or
    // 2 selects r3.
    int64_t r(int k) const {
        if (state == nullptr) return 0;
        const DisplayRegisters& regs = state->registers();
        return k == 0 ? regs.r0 : k == 1 ? regs.r1 : k == 2 ? regs.r2 : regs.r3;
    }
    void setR(int k, int64_t value) {
        if (state == nullptr) return;
        DisplayRegisters& regs = state->registers();
        (k == 0 ? regs.r0 : k == 1 ? regs.r1 : k == 2 ? regs.r2 : regs.r3) = value;
    }

    const CS_RCPtr<CS_Channel*>& handle;
    CS_Channel& c;
    SessionDisplayState* state;
};

// --- dispatch ---------------------------------------------------------------------------

bool DisplayClient::isInvalidId(CS_RequestId id) {
    if (id < -63 || id > 53) return true;
    switch (id) {
        // Ends a batch. requestBatch takes it from the channel itself, so one that arrives here
        // came outside a batch and is refused.
        case -60:
        case -44:
        case -2:
        case -1:
        case 0:
        case 1:
        case 2:
        case 4:
        case 6:
        case 7:
        case 40:
        case 41:
        case 42:
        case 50:
        case 51:
            return true;
        default:
            return false;
    }
}

void DisplayClient::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    CS_Channel* c = channel.get();
    if (c == nullptr) return;
    // Only BatchFailed is handled here. Ordinary request failures have already been reported and
    // swallowed in handleRequest, so after one of those the caller sees a normal return.
    try {
        handleRequest(requestId, channel, *c);
    } catch (const BatchFailed&) {
        // The framework's recovery skips what is left of the message.
        csfail::raise(CS_ERR_UNKNOWN_EXCEPTION, getProgramMonitor());
    }
}

void DisplayClient::handleRequest(CS_RequestId id, const CS_RCPtr<CS_Channel*>& channel, CS_Channel& c) {
    // Done before the id is checked, so that a refused id also shows up in the request history,
    // and before any handler calls record, which adds values to the current entry.
    advanceHistory(id);
    DisplayStateRegistry::getInstance();
    // Batches do not nest: a -43 that arrives while one is running is reported as a failure of
    // that request, whereas the other refused ids are reported as invalid.
    if (isInvalidId(id) || (id == -43 && m_batchDepth > 0)) {
        if (id == -43) {
            reportFailure(id);
        } else {
            reportInvalid(id);
        }
        // Inside a batch nothing after it can be trusted to start a request.
        if (m_batchDepth > 0) throw BatchEnded();
        return;
    }
    // Handlers set this mark instead of throwing when a request is readable but its values are not
    // acceptable. They go on reading to the end of the request, so a batch can continue with the
    // next one; a thrown failure, by contrast, ends the batch.
    m_limitBroken = false;
    try {
        // The Reader takes m_state as it is now. Because each request gets its own, a session
        // bound by one request of a batch is seen by the next.
        Reader in(channel, c, m_state);
        dispatch(id, in);
        if (m_limitBroken) {
            m_limitBroken = false;
            reportFailure(id);
        }
    } catch (const BatchEnded&) {
        throw;
    } catch (const BatchFailed&) {
        throw;
    } catch (...) {
        m_limitBroken = false;
        reportFailure(id);
        // After an exception the position in the channel is unknown, since the handler may have
        // stopped between two fields. Outside a batch the failure ends here.
        if (m_batchDepth > 0) throw BatchEnded();
    }
}

void DisplayClient::dispatch(CS_RequestId id, Reader& in) {
    switch (id) {
        case -53:
        case -47:
        case -7:
        case -6:
        case -5:
        case -4:
        case -63:
        case -62:
        case -33:
        case -18:
        case -9:
        case -12:
        case 5:
        case -28:
        case 52:
            windowRequest(id, in);
            return;
        case -54:
        case -56:
        case -48:
        case -27:
        case -58:
        case -25:
        case -26:
        case -51:
            surfaceRequest(id, in);
            return;
        case -55:
        case -49:
        case -16:
        case -32:
        case -31:
        case -13:
        case -15:
        case -14:
        case 9:
        case 10:
            graphicsRequest(id, in);
            return;
        case -42:
        case -39:
        case -41:
        case -40:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
        case -45:
        case -46:
        case -17:
            drawingRequest(id, in);
            return;
        case -59:
        case -52:
        case -30:
        case -29:
        case -57:
        case -50:
        case -20:
        case -3:
        case -19:
        case -38:
        case -61:
            cursorRequest(id, in);
            return;
        default:
            break;
    }
    // Ids 24 to 39 select a cached colour, and the id itself holds the index. Both ranges end up
    // in graphicsRequest, which tells foreground from background again.
    if (id >= 32 && id <= 39) {
        graphicsRequest(id, in);
        return;
    }
    if (id >= 24 && id <= 31) {
        graphicsRequest(id, in);
        return;
    }
    otherRequest(id, in);
}

// --- windows ------------------------------------------------------------------------------

void DisplayClient::windowRequest(CS_RequestId id, Reader& in) {
    DisplayObjectTables* t = m_tables;
    switch (id) {
        case -53: {
            // Declarators in one declaration are evaluated from left to right, so the reads follow
            // the wire. Written as arguments of a single call their order would be unspecified;
            // the handlers keep reads in separate declarators or statements for that reason.
            const int32_t window = in.i(), owner = in.i(), flags = in.i(), extra = in.i();
            if (t) t->createWindow(window, owner, flags, extra);
            // The new window becomes the current one: moving, showing, styling and updating
            // requests carry no window id and take it from r3.
            in.setR(3, window);
            record({window, owner, flags, extra});
            anomalyIf(id, window < 0 || owner < 0);
            return;
        }
        case -47: {
            const int32_t window = in.i();
            if (t) t->destroyWindow(window);
            record({window});
            anomalyIf(id, window < 0);
            return;
        }
        case -7: {
            const int64_t r3 = in.r(3);
            const DisplayRect p = in.pair();
            if (t) t->moveWindow(r3, p.left, p.top, p.right, p.bottom);
            record({r3, p.left, p.top, p.right, p.bottom});
            anomalyIf(id, r3 < 0);
            return;
        }
        case -6: {
            const int64_t r3 = in.r(3);
            const int32_t a = in.i(), b = in.i();
            if (t) t->setWindowStyle(r3, a, b);
            record({r3, a, b});
            anomalyIf(id, r3 < 0);
            return;
        }
        case -5: {
            const int64_t r3 = in.r(3);
            const int32_t other = in.i();
            // Cut to 16 bits before the range test, so the test looks at the same value that the
            // object tables receive.
            const int16_t position = static_cast<int16_t>(in.i());
            const bool flag = in.b();
            if (t) t->restackWindow(r3, other, position, flag, 0);
            record({r3, other, position, flag});
            anomalyIf(id, r3 < 0 || other < 0 || position < 0 || position > 4);
            return;
        }
        case -4: {
            const int64_t r3 = in.r(3);
            const bool visible = in.b(), activate = in.b();
            if (t) t->showWindow(r3, visible, activate);
            record({r3, visible, activate});
            anomalyIf(id, r3 < 0);
            return;
        }
        case -63: {
            const int64_t r3 = in.r(3);
            if (t) t->activateWindow(r3);
            record({r3});
            anomalyIf(id, r3 < 0);
            return;
        }
        case -62: {
            const int64_t r3 = in.r(3);
            const int32_t owner = in.i();
            if (t) t->setWindowOwner(r3, owner);
            record({r3, owner});
            anomalyIf(id, r3 < 0 || owner < 0);
            return;
        }
        case -33: {
            const uint32_t n = Reader::count(in.i());
            const std::vector<int32_t> ids = in.ints(n);
            // The tables take 64-bit ids while the wire carries 32-bit ones, so the list is
            // widened into a second vector that lives until the call returns.
            std::vector<int64_t> wide(ids.begin(), ids.end());
            if (t) t->setWindowOrder(wide.data(), static_cast<int32_t>(n));
            return;
        }
        case -18: {
            DisplayObjectTables::WindowUpdate u;
            u.window = in.r(3);
            const int32_t flags = in.i();
            u.flags = static_cast<uint16_t>(flags);
            // Declared outside the flag tests because u only points at them: both have to stay
            // alive until updateWindow and record are done.
            OwnedText title;
            std::vector<DisplayRect> rectangles;
            // The optional parts follow in the order 0x1, 0x4, 0x2, 0x8, which is not the order of
            // the bits. Swapping two of these blocks would misread each request that carries both
            // parts. The tests use all the bits received, while u.flags keeps the low 16.
            if (flags & 0x1) {
                u.maskSurface = in.i();
                u.colourSurface = in.r(2);
            }
            if (flags & 0x4) {
                // The text is on the wire only for a length of at least 1. A wire value of -59
                // means 5 characters; if the text that follows is "abc", the length handed on is
                // 3. Without a text it becomes 0.
                u.titleLength = in.biased();
                if (u.titleLength >= 1) {
                    title = in.text();
                    u.title = title.get();
                    // The length is the host's word; the window reads no further than the text it sent.
                    const size_t sent = u.title != nullptr ? std::wcslen(u.title) : 0;
                    if (static_cast<size_t>(u.titleLength) > sent) u.titleLength = static_cast<int32_t>(sent);
                }
            }
            if (flags & 0x2) u.minimised = in.byte();
            if (flags & 0x8) {
                const uint32_t n = Reader::count(in.i());
                rectangles = in.pairs(n);
                u.rectangleCount = static_cast<int32_t>(n);
                u.rectangles = rectangles.data();
            }
            if (t) t->updateWindow(u);
            record({u.window, u.flags, u.titleLength, u.minimised, u.rectangleCount, u.maskSurface,
                    u.colourSurface});
            anomalyIf(id, u.window < 0 || u.maskSurface < 0 || u.colourSurface < 0 || u.titleLength < 0);
            return;
        }
        case -9: {
            const int64_t r2 = in.r(2), r3 = in.r(3);
            if (t) t->attachSurfaceToWindow(r3, r2);
            record({r3, r2});
            anomalyIf(id, r3 < 0 || r2 < 0);
            return;
        }
        case -12: {
            const int64_t r2 = in.r(2);
            const bool flag = in.b();
            if (t) t->setSurfaceWindowFlag(r2, flag);
            record({r2, flag});
            anomalyIf(id, r2 < 0);
            return;
        }
        case 5:
            windowMenuCommand(in);
            return;
        case -28: {
            const int64_t r3 = in.r(3);
            record({r3});
            anomalyIf(id, r3 < 0);
            return;
        }
        case 52: {
            const int64_t r3 = in.r(3);
            const bool on = in.b();
            // The rectangle is only recorded, yet it has to be decoded like any other, since later
            // points and pairs depend on the histories it goes through.
            const DisplayRect p = in.pair();
            const int32_t threshold = in.i();
            if (in.state) in.state->setSmallUpdateMode(on, threshold);
            record({r3, p.left, p.top, p.right, p.bottom, threshold});
            anomalyIf(id, r3 < 0);
            return;
        }
        default:
            return;
    }
}

void DisplayClient::windowMenuCommand(Reader& in) {
    const int64_t r3 = in.r(3);
    const int32_t type = in.i();
    // Recorded before the type is looked at, so types that carry no further fields leave a history
    // entry too.
    record({r3, type});
    anomalyIf(5, r3 < 0 || type < 0 || type > 13);
    DisplayObjectTables::MenuCommand command;
    switch (type) {
        case 3:
        case 4:
        case 5:
        case 9:
        case 11:
            command.item = in.i();
            command.flags = in.i();
            if (m_tables) m_tables->windowMenuCommand(r3, type, command);
            return;
        case 7:
        case 8: {
            command.item = in.i();
            command.flags = in.i();
            // Both this record and the text below are locals that command merely points to, so
            // they must last until windowMenuCommand of the tables has returned.
            DisplayObjectTables::MenuItemRecord item;
            item.mask = in.i();
            item.type = in.i();
            item.state = in.i();
            item.commandId = in.i();
            item.itemData = in.i();
            item.textLength = in.i();
            const int32_t textPresent = in.i();
            if (item.mask & 0x8) {
                const int32_t a = in.i(), b = in.i();
                command.hasRange = true;
                command.rangeStart = a;
                // The range arrives as a start and a length and is passed on as a start and an
                // end: 10 and 5 become 10 and 15.
                command.rangeEnd = wrapAdd(a, b);
            }
            OwnedText text;
            // Three conditions decide whether a text follows: the host's own mark, bit 0x10 of the
            // mask and an item type of 0. If they did not match what is on the wire, all later
            // reads would be shifted.
            if (textPresent != 0 && (item.mask & 0x10) && item.type == 0) {
                text = in.text();
                item.text = text.get();
            }
            command.record = &item;
            if (m_tables) m_tables->windowMenuCommand(r3, type, command);
            return;
        }
        default:
            return;
    }
}

// --- surfaces and palettes -------------------------------------------------------------------

void DisplayClient::surfaceRequest(CS_RequestId id, Reader& in) {
    DisplayObjectTables* t = m_tables;
    switch (id) {
        case -54: {
            const int32_t surface = in.i(), width = in.biased(), height = in.biased();
            int32_t depth = in.i();
            int32_t rev = 0;
            // Below revision 3 the depth field is reduced to two values: 1 stays 1 and anything
            // else becomes 0. With an unknown revision the depth is used as received.
            if (revision(rev) && rev < 3) depth = depth == 1 ? 1 : 0;
            if (t) {
                t->createSurface(surface, width, height, depth);
                // The surface just created becomes the current drawing target, which fills, lines
                // and texts take from r2.
                in.setR(2, surface);
            }
            record({surface, width, height, depth});
            anomalyIf(id, surface < 0 || width < 0 || height < 0 || depth < 0 || depth > 32);
            return;
        }
        case -56:
            definedSurface(in);
            return;
        case -48: {
            const int32_t surface = in.i();
            if (t) t->destroySurface(surface);
            record({surface});
            anomalyIf(id, surface < 0);
            return;
        }
        case -27: {
            // Two registers supply this whole request: r2 is the surface and r0 the palette, and
            // nothing is read from the channel.
            const int64_t r0 = in.r(0), r2 = in.r(2);
            if (t) t->selectPalette(r2, r0);
            record({r2, r0});
            anomalyIf(id, r2 < 0 || r0 < 0);
            return;
        }
        case -58: {
            const int32_t palette = in.i();
            if (t) t->createPalette(palette);
            record({palette});
            anomalyIf(id, palette < 0);
            // The palette requests that follow, and the definition of surfaces with pixels, refer
            // to this palette through r0.
            in.setR(0, palette);
            return;
        }
        case -25: {
            const int64_t r0 = in.r(0);
            const uint32_t count = Reader::count(in.biased());
            std::vector<int32_t> colours = in.ints(count);
            if (t)
                t->setPaletteEntries(r0, 0, static_cast<int32_t>(count),
                                     reinterpret_cast<const uint32_t*>(colours.data()));
            record({r0, 0, count});
            anomalyIf(id, r0 < 0);
            return;
        }
        case -26: {
            const int64_t r0 = in.r(0);
            const int32_t a = in.i(), b = in.i(), c = in.i();
            if (t) t->setPaletteParameters(r0, a, b, c);
            record({r0, a, b, c});
            anomalyIf(id, r0 < 0);
            return;
        }
        case -51: {
            const int64_t r0 = in.r(0);
            if (t) t->deletePalette(r0);
            record({r0});
            anomalyIf(id, r0 < 0);
            return;
        }
        default:
            return;
    }
}

void DisplayClient::definedSurface(Reader& in) {
    DisplayObjectTables::DefinedSurface s;
    s.surface = in.i();
    const uint8_t f = in.byte();
    std::vector<int32_t> discards;
    // Flag 0x20 names a cached surface, so neither size nor pixels follow. Flag 0x40 gives a cache
    // id together with a list of ids to discard. Both parts come ahead of the size fields, and if
    // both flags are set the second id is the one kept.
    if (f & 0x20) s.cacheId = in.i();
    if (f & 0x40) {
        s.cacheId = in.i();
        const uint32_t n = Reader::count(in.i());
        discards = in.ints(n);
        s.discardCount = static_cast<int32_t>(n);
        s.discards = discards.data();
    }
    std::vector<uint8_t> pixels;
    if (f & 0x20) {
        s.width = 0;
        s.height = 0;
        s.byteCount = 0;
        s.bitsPerPixel = 1;
        s.encoding = 4;
    } else {
        s.width = in.biased();
        s.height = in.i();
        s.byteCount = in.biased();
        static const int32_t kDepths[5] = {1, 4, 8, 16, 24};
        // The low three bits select the depth: 0 to 4 index the table and 5 to 7 mean that the
        // depth follows as a number. For f = 0x0A the index is 2, giving 8 bits per pixel, and
        // nothing is read.
        s.bitsPerPixel = (f & 7) <= 4 ? kDepths[f & 7] : in.i();
        const int encodingBits = f & 0x18;
        // Bits 0x18 choose the encoding: neither set gives 0, both set means it follows on the
        // wire, and just one of them gives 4. So f = 0x1B has 16 bits per pixel and reads its
        // encoding from the channel.
        s.encoding = encodingBits == 0 ? 0 : encodingBits == 0x18 ? in.i() : 4;
        // A count of zero or less means that no pixel data follows, and s.pixels keeps its
        // default. The bound is checked before memory is taken for the block.
        if (s.byteCount >= 1) {
            pixels = in.bytes(Reader::byteCount(s.byteCount));
            s.pixels = pixels.data();
        }
    }
    s.palette = in.r(0);
    if (m_tables) m_tables->createDefinedSurface(s);
    in.setR(2, s.surface);
    record({s.surface, s.width, s.height, s.byteCount, s.bitsPerPixel, s.palette, s.cacheId, s.discardCount});
    anomalyIf(-56,
              s.surface < 0 || s.width < 0 || s.bitsPerPixel < 0 || s.bitsPerPixel > 32 || s.palette < 0);
}

// --- graphics contexts and colours -----------------------------------------------------------

void DisplayClient::graphicsRequest(CS_RequestId id, Reader& in) {
    DisplayObjectTables* t = m_tables;
    // Colours and modes are applied only when a session is bound and its tables exist. The fields
    // are read in either case.
    const bool live = m_sessionId != 0 && t != nullptr;
    if (id >= 24 && id <= 39) {
        const bool foreground = id >= 32;
        const int64_t r1 = in.r(1);
        uint32_t colour = 0;
        if (live) {
            ColourCache& cache = foreground ? in.state->foregroundColours() : in.state->backgroundColours();
            // The cache index is the distance from the start of the range: id 37 is foreground
            // entry 5 and id 26 is background entry 2. Nothing is read from the channel for these
            // ids.
            cache.entry(id - (foreground ? 32 : 24), colour);
            if (foreground) {
                t->setForegroundColor(r1, colour);
            } else {
                t->setBackgroundColor(r1, colour);
            }
        }
        record({r1, colour});
        anomalyIf(id, r1 < 0);
        return;
    }
    switch (id) {
        case -55: {
            const int32_t context = in.i();
            if (!t) return;
            t->createGraphics(context);
            record({context});
            anomalyIf(id, context < 0);
            // The new context becomes the current one in r1. Without object tables the method has
            // returned by now and r1 keeps its earlier value.
            in.setR(1, context);
            return;
        }
        case -49: {
            const int32_t context = in.i();
            if (t) t->deleteGraphics(context);
            record({context});
            anomalyIf(id, context < 0);
            return;
        }
        case -16:
        case -32: {
            const uint32_t colour = static_cast<uint32_t>(in.i());
            const int64_t r1 = in.r(1);
            if (live) {
                if (id == -16) {
                    // An explicit colour also goes into the session's cache, which is how the
                    // one-number colour requests 24 to 39 can refer to it later. Leaving out the
                    // push would make them pick other colours than the host means.
                    in.state->pushForegroundColor(colour);
                    t->setForegroundColor(r1, colour);
                } else {
                    in.state->pushBackgroundColor(colour);
                    t->setBackgroundColor(r1, colour);
                }
            }
            record({r1, colour});
            anomalyIf(id, r1 < 0);
            return;
        }
        case -31:
        case -13: {
            const int32_t mode = in.i();
            const int64_t r1 = in.r(1);
            if (live) {
                if (id == -31) {
                    t->setBackgroundMode(r1, mode);
                } else {
                    t->setRasterMode(r1, mode);
                }
            }
            record({r1, mode});
            // The upper limit depends on the request: 2 for the background mode and 16 for the
            // raster mode. The mode has been handed to the tables by then; the test only decides
            // about the anomaly report.
            anomalyIf(id, r1 < 0 || mode < 0 || mode > (id == -31 ? 2 : 16));
            return;
        }
        case -15: {
            const int64_t r1 = in.r(1);
            const int32_t pattern = in.i();
            if (t) t->setPattern(r1, pattern);
            record({r1, pattern});
            anomalyIf(id, r1 < 0 || pattern < 0);
            return;
        }
        case -14: {
            const int64_t r1 = in.r(1);
            const DisplayPoint p = in.point();
            if (t) t->setPatternOrg(r1, p.x, p.y);
            record({r1, p.x, p.y});
            anomalyIf(id, r1 < 0);
            return;
        }
        case 9:
            changeGraphics(in);
            return;
        case 10: {
            const int64_t r1 = in.r(1);
            const uint32_t n = Reader::count(in.i());
            const std::vector<DisplayRect> rectangles = in.pairs(n);
            if (t) t->SetClipRegion(r1, static_cast<int32_t>(n), rectangles.data());
            // The condition is a constant, so this request is put forward as an anomaly whatever
            // its values are. Several other requests with positive ids do the same.
            anomalyIf(id, true);
            return;
        }
        default:
            return;
    }
}

void DisplayClient::changeGraphics(Reader& in) {
    const int64_t r1 = in.r(1);
    const int32_t flags = in.i();
    DisplayObjectTables::GraphicsAttributes v;
    std::vector<uint8_t> dashes;
    // A colour taken from a cache entry outside 0..7 drops the request once read.
    auto colour = [&](bool fromCache, ColourCache* cache, uint32_t& out) {
        const int32_t value = in.i();
        if (fromCache) {
            if (value < 0 || value > 7) {
                m_limitBroken = true;
                return;
            }
            if (cache != nullptr) cache->entry(value, out);
        } else {
            out = static_cast<uint32_t>(value);
            if (cache != nullptr) cache->push(out);
        }
    };
    if (flags & 0x1)
        colour((flags & 0x800) != 0, in.state ? &in.state->foregroundColours() : nullptr, v.foreground);
    if (flags & 0x2)
        colour((flags & 0x1000) != 0, in.state ? &in.state->backgroundColours() : nullptr, v.background);
    if (flags & 0x4) v.backgroundMode = in.i();
    if (flags & 0x8) v.pattern = in.i();
    if (flags & 0x10) {
        // Decoded in its place among the attributes, since it takes part in the point history like
        // any other point.
        const DisplayPoint p = in.point();
        v.patternX = p.x;
        v.patternY = p.y;
    }
    if (flags & 0x20) v.rasterMode = in.i();
    if (flags & 0x40) v.creationFlag = static_cast<uint8_t>(in.i());
    if (flags & 0x80) v.storedObject = in.i();
    if (flags & 0x100) v.integerAttribute = in.i();
    if (flags & 0x200) {
        v.dashLength = in.i();
        // Any length other than 0 is followed by that many bytes; a negative one is refused by
        // byteCount before the vector is made.
        if (v.dashLength != 0) {
            dashes = in.bytes(Reader::byteCount(v.dashLength));
            v.dashes = dashes.data();
        }
    }
    if (flags & 0x400) v.planeMask = in.i();
    // If a cache index was out of range, none of the attributes reach the context. handleRequest
    // then finds the mark and reports the request.
    if (m_tables && !m_limitBroken) m_tables->ChangeGraphics(r1, flags, v);
    anomalyIf(9, true);
}

// --- drawing ----------------------------------------------------------------------------------

void DisplayClient::drawingRequest(CS_RequestId id, Reader& in) {
    DisplayObjectTables* t = m_tables;
    const bool live = m_sessionId != 0 && t != nullptr;
    // These three are sent on before the registers are read, because each has its own flag byte or
    // layout and fetches the registers it needs.
    if (id == -45) return drawText(in);
    if (id == -46) return drawSurface(in);
    if (id == -17) return loadGlyphs(in);
    const int64_t r1 = in.r(1), r2 = in.r(2);
    switch (id) {
        case -42:
        case -39: {
            const DisplayPoint p = in.point(live);
            const int32_t length = in.biased();
            if (!live) return;
            // A horizontal run for -42 and a vertical one for -39, both passed on as a rectangle
            // without thickness. At point 5, 7 a wire length of -54 means 10, so the run is 5, 7,
            // 15, 7 or 5, 7, 5, 17.
            const DisplayRect run = id == -42 ? DisplayRect{p.x, p.y, p.x + length, p.y}
                                              : DisplayRect{p.x, p.y, p.x, p.y + length};
            t->fillRectangle(r1, r2, run);
            record({r2, r1, p.x, p.y, id == -42 ? run.right : run.bottom});
            anomalyIf(id, r2 < 0 || r1 < 0);
            return;
        }
        case -41: {
            const DisplayRect p = in.pair(live);
            if (!live) return;
            t->fillRectangle(r1, r2, p);
            record({r2, r1, p.left, p.top, p.right, p.bottom});
            anomalyIf(id, r2 < 0 || r1 < 0);
            return;
        }
        case -40: {
            const uint32_t n = Reader::count(in.biased());
            const std::vector<DisplayRect> rectangles = in.pairs(n, live);
            // Comes after the reads on purpose: an unbound session has consumed the list by now,
            // so a following request starts at its own id.
            if (!live) return;
            t->fillRectangles(r1, r2, static_cast<int32_t>(n), rectangles.data());
            record({r2, r1, n});
            anomalyIf(id, r2 < 0 || r1 < 0);
            return;
        }
        case 11: {
            const DisplayPoint a = in.point(), b = in.point();
            if (t) t->DrawLine(r1, r2, DisplayRect{a.x, a.y, b.x, b.y});
            anomalyIf(id, true);
            return;
        }
        case 12:
        case 13: {
            const uint32_t n = Reader::count(static_cast<uint32_t>(in.i()));
            // Here n counts points for both requests, not lines or segments.
            std::vector<DisplayPoint> points(n);
            for (uint32_t k = 0; k < n; ++k) points[k] = in.point();
            if (t) {
                if (id == 12) {
                    t->DrawPolyline(r1, r2, static_cast<int32_t>(n), points.data());
                } else {
                    t->DrawSegments(r1, r2, static_cast<int32_t>(n), points.data());
                }
            }
            anomalyIf(id, true);
            return;
        }
        case 14: {
            const uint32_t n = Reader::count(static_cast<uint32_t>(in.i()));
            std::vector<DisplayObjectTables::Arc> arcs(n);
            for (uint32_t k = 0; k < n; ++k) {
                arcs[k].box = in.pair();
                arcs[k].angle1 = in.i();
                arcs[k].angle2 = in.i();
            }
            if (t) t->DrawArcs(r1, r2, static_cast<int32_t>(n), arcs.data());
            anomalyIf(id, true);
            return;
        }
        case 15: {
            const DisplayRect p = in.pair();
            if (t) t->DrawRectangle(r1, r2, p);
            record({r2, r1, p.left, p.top, p.right, p.bottom});
            anomalyIf(id, r2 < 0 || r1 < 0);
            return;
        }
        case 16: {
            const uint32_t n = Reader::count(static_cast<uint32_t>(in.i()));
            const std::vector<DisplayRect> rectangles = in.pairs(n);
            if (t) t->DrawRectangles(r1, r2, static_cast<int32_t>(n), rectangles.data());
            anomalyIf(id, true);
            return;
        }
        case 17: {
            const int32_t flag = in.i();
            const DisplayRect p = in.pair();
            if (t) t->PushPixels(r1, r2, flag, p);
            anomalyIf(id, true);
            return;
        }
        default:
            return;
    }
}

void DisplayClient::drawText(Reader& in) {
    const int64_t r1 = in.r(1), r2 = in.r(2);
    const uint8_t f = in.byte();
    DisplayObjectTables::Text text;
    const int32_t n = in.biased();
    std::vector<int32_t> glyphs, xs, ys;
    if (n != 0) glyphs = in.deltas(Reader::count(n));
    // Bit 0x10 says one x value per glyph, and is tested before 0x4, which says a single value.
    // With neither, a biased count follows. Counts that the flags imply are not on the wire, so f
    // = 0x18 with three glyphs reads three xs and one y and no count for either.
    const int32_t xCount = (f & 0x10) ? n : (f & 0x4) ? 1 : in.biased();
    if (xCount != 0) xs = in.deltas(Reader::count(xCount));
    // Here the single value is tested first: with both 0x8 and 0x20 set one y is read, whereas the
    // x test above prefers the full list.
    const int32_t yCount = (f & 0x8) ? 1 : (f & 0x20) ? n : in.biased();
    if (yCount != 0) ys = in.deltas(Reader::count(yCount));
    text.rectangle = in.pair();
    int32_t clipCount = 0;
    std::vector<DisplayRect> clips;
    // Bit 0x1 means no clip rectangles at all and 0x2 exactly one; otherwise a biased count comes
    // first. The clips are decoded after the text's own rectangle, in the same histories.
    if (!(f & 0x1)) {
        clipCount = (f & 0x2) ? 1 : in.biased();
        clips = in.pairs(Reader::count(clipCount));
    }
    text.glyphCount = n;
    // The structure borrows the vectors' storage. They must not be resized from here on until
    // drawText of the tables has returned.
    text.glyphs = glyphs.data();
    text.xCount = xCount;
    text.xs = xs.data();
    text.yCount = yCount;
    text.ys = ys.data();
    text.clipCount = clipCount;
    text.clips = clips.data();
    if (m_tables) m_tables->drawText(r1, r2, text);
    const DisplayRect& p = text.rectangle;
    record({r2, r1, n, xCount, yCount, p.left, p.top, p.right, p.bottom, clipCount});
    anomalyIf(-45, r2 < 0 || r1 < 0 || n < 0);
}

void DisplayClient::drawSurface(Reader& in) {
    const int64_t r1 = in.r(1);
    const uint8_t f = in.byte();
    DisplayObjectTables::SurfaceCopy s;
    // The set bits of this flag byte mostly mark fields that are left out: 0x1 the source point,
    // 0x2 the destination point, 0x4 the destination size and 0x8 the clip list. The fields of s
    // then keep their defaults or are derived from earlier ones.
    if (!(f & 0x1)) {
        const DisplayPoint p = in.point();
        s.sx = p.x;
        s.sy = p.y;
    }
    s.sw = in.i();
    s.sh = in.i();
    if (!(f & 0x2)) {
        const DisplayPoint p = in.point();
        // The destination is sent relative to the source: a source of 10, 20 and a second point of
        // 5, -5 give the destination 15, 15. The source therefore has to be decoded first.
        s.dx = s.sx + p.x;
        s.dy = s.sy + p.y;
    }
    if (f & 0x4) {
        s.dw = s.sw;
        s.dh = s.sh;
    } else {
        // Only the difference from the source size is sent, so a copy that scales 100 up to 150
        // has 50 here. Width comes before height, in separate statements.
        s.dw = s.sw + in.i();
        s.dh = s.sh + in.i();
    }
    const int32_t target = in.i();
    const int32_t d = in.i();
    // The source surface is given as a distance from the target: target 7 with -2 names surface 5.
    // The sum is made in 64 bits and cannot overflow, and a negative result is reported below.
    // Unlike the fills, this request carries its target and does not use r2.
    s.source = static_cast<int64_t>(target) + d;
    std::vector<DisplayRect> clips;
    if (!(f & 0x8)) {
        const uint32_t n = Reader::count(in.biased());
        clips = in.pairs(n);
        s.clipCount = static_cast<int32_t>(n);
        s.clips = clips.data();
    }
    // Bit 0x80 is tested before 0x40, so with both set the colour is 0. Just when neither is set
    // is a colour on the wire. The raster operation follows the same pattern with 0x10 and 0x20.
    s.colour = (f & 0x80) ? 0 : (f & 0x40) ? 0xFFFFFFu : static_cast<uint32_t>(in.i());
    s.rasterOperation = (f & 0x10) ? kRasterCopy : (f & 0x20) ? 0xFFFFFFFFu : static_cast<uint32_t>(in.i());
    if (m_tables) m_tables->drawSurface(r1, target, s);
    record({target, r1, s.sx, s.sy, s.sw, s.sh, s.dx, s.dy, s.dw, s.dh, s.source, s.clipCount, s.colour,
            s.rasterOperation});
    anomalyIf(-46, target < 0 || r1 < 0 || s.source < 0);
}

// Rebuilds the glyph block that the object tables expect: for each glyph six 32-bit numbers, then
// its rows, each padded to a multiple of four bytes. The wire has the rows without padding, so the
// block is assembled here, within the size the host declared.
void DisplayClient::loadGlyphs(Reader& in) {
    const uint16_t count = static_cast<uint16_t>(in.biased());
    const int32_t declared = in.biased();
    const uint32_t byteCount = Reader::byteCount(declared);
    // Filled with zeros because the rows read from the channel are shorter than their slots; the
    // padding bytes are never written afterwards.
    std::vector<uint8_t> block(byteCount, 0);
    std::vector<uint8_t> scratch;
    uint64_t offset = 0;
    bool fits = true;
    for (uint32_t g = 0; g < count; ++g) {
        int32_t values[6];
        values[0] = in.biased();
        const int32_t w = in.biased();
        const int32_t h = in.biased();
        values[1] = w;
        values[2] = h;
        // Sent relative to the height, which is why h has to be read first: -2 on the wire with a
        // height of 12 is stored as 10.
        values[3] = wrapAdd(in.i(), h);
        values[4] = in.i();
        values[5] = in.i();
        if (fits && offset + sizeof values <= byteCount) {
            std::memcpy(block.data() + offset, values, sizeof values);
        } else {
            // Once something did not fit this stays false for the rest of the request, so no
            // later, smaller glyph is written behind a gap.
            fits = false;
        }
        offset += sizeof values;
        // A glyph without rows has only its six numbers. The test stands before the width check,
        // so a negative width is refused only for glyphs that have rows.
        if (h < 1) continue;
        if (w < 0) throw RequestFailure("negative glyph width");
        const uint32_t rowBytes = static_cast<uint32_t>((static_cast<int64_t>(w) + 7) / 8);
        // A glyph 10 wide has 2 bytes per row on the wire and 4 in the block. With 3 rows it takes
        // 24 + 12 = 36 bytes of the declared size.
        const uint64_t slotBytes = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
        // Called for its check alone: it throws for a row beyond the block limit before scratch is
        // resized to that length.
        Reader::byteCount(rowBytes);
        for (int32_t row = 0; row < h; ++row) {
            if (fits && offset + slotBytes <= byteCount) {
                if (rowBytes > 0)
                    in.c.readFully(block.data(), static_cast<int32_t>(offset),
                                   static_cast<int32_t>(rowBytes));
            } else {
                // Read on so that the request is consumed whole, then dropped.
                fits = false;
                scratch.resize(rowBytes);
                if (rowBytes > 0) in.c.readFully(scratch.data(), 0, static_cast<int32_t>(rowBytes));
            }
            // Moves on by the padded size even when nothing was stored. The offset has 64 bits, so
            // it keeps growing past the block without wrapping into range again.
            offset += slotBytes;
        }
    }
    record({count, declared});
    if (!fits) {
        m_limitBroken = true;
        return;
    }
    if (m_tables) m_tables->loadGlyphs(count, declared, block.data());
}

// --- carets and cursors ----------------------------------------------------------------------

void DisplayClient::cursorRequest(CS_RequestId id, Reader& in) {
    DisplayObjectTables* t = m_tables;
    switch (id) {
        case -59: {
            const int32_t caret = in.biased();
            const DisplayPoint p = in.point();
            if (t) t->createCaret(caret, p.x, p.y);
            record({caret, p.x, p.y});
            anomalyIf(id, caret < 0);
            return;
        }
        case -52: {
            const int32_t caret = in.biased();
            if (t) t->destroyCaret(caret);
            record({caret});
            anomalyIf(id, caret < 0);
            return;
        }
        case -30: {
            const int32_t caret = in.biased();
            const DisplayPoint a = in.point(), b = in.point();
            const int32_t c = in.i();
            const DisplayPoint e = in.point();
            if (t) t->updateCaret(caret, a.x, a.y, b.x, b.y, c, e.x, e.y);
            record({caret, a.x, a.y, b.x, b.y, c, e.x, e.y});
            anomalyIf(id, caret < 0);
            return;
        }
        case -29: {
            const int32_t caret = in.biased();
            const bool flag = in.b();
            record({caret, flag});
            anomalyIf(id, caret < 0);
            return;
        }
        case -57: {
            const int32_t cursor = in.biased();
            const int32_t mask = in.i();
            const int32_t d = in.i();
            const DisplayPoint hot = in.point();
            const int32_t type = in.i();
            // As in drawSurface, the second surface is a distance from the first, added in 64
            // bits.
            const int64_t colour = static_cast<int64_t>(mask) + d;
            // The hot spot is decoded as an ordinary point and then cut to the 16 bits that
            // createCursor takes.
            const int16_t x = static_cast<int16_t>(hot.x), y = static_cast<int16_t>(hot.y);
            if (t) t->createCursor(cursor, mask, colour, x, y, type);
            record({cursor, x, y, mask, colour, type});
            anomalyIf(id, mask < 0 || colour < 0 || type < 0 || type > 16);
            return;
        }
        case -50:
        case -20: {
            const int32_t cursor = in.biased();
            if (t) {
                if (id == -50) {
                    t->destroyCursor(cursor);
                } else {
                    t->setCursor(cursor);
                }
            }
            record({cursor});
            return;
        }
        case -3: {
            const bool show = in.b();
            if (t) t->showCursor(show, revisionAtLeast(5));
            record({show});
            return;
        }
        case -19: {
            const int32_t cursor = in.biased();
            const DisplayPoint p = in.point();
            if (t) t->setCursorPosition(cursor, p.x, p.y);
            record({cursor, p.x, p.y});
            return;
        }
        case -38: {
            DisplayObjectTables::CursorQuery query;
            // The question is put to the tables before the channel is opened for the answer, so no
            // reply is half written while they work.
            const bool answered = t != nullptr && t->queryCursor(query);
            if (!beginAnswer(in.handle)) return;
            try {
                // The host gets either a 1 followed by all the values or a single 0. It can tell
                // from the first byte whether more follows.
                in.c.writeByte(answered ? 1 : 0);
                if (answered)
                    for (int32_t v : query.values) in.c.writeInt(v);
                in.c.flush();
            } catch (...) {
                // endAnswer has to be called on this path too, to match the beginAnswer that
                // succeeded. The exception then goes on to handleRequest, which reports it.
                endAnswer(in.handle);
                throw;
            }
            endAnswer(in.handle);
            return;
        }
        case -61: {
            int32_t region[4];
            const bool given = in.b();
            if (given)
                for (int32_t& v : region) v = in.i();
            // Null stands for a request that named no region, which the tables can tell apart from
            // a region made of four zeros.
            if (t) t->ignoreCursorRequest(given ? region : nullptr);
            return;
        }
        default:
            return;
    }
}

// --- other requests ---------------------------------------------------------------------------

void DisplayClient::otherRequest(CS_RequestId id, Reader& in) {
    switch (id) {
        case -24:
        case -23:
        case -22:
        case -21: {
            const int32_t value = in.i();
            // The four ids map onto the registers in order: -24 sets r0, -23 r1, -22 r2 and -21
            // r3. This is how the host changes the current object without creating one.
            if (m_sessionId != 0) in.setR(id + 24, value);
            record({value});
            anomalyIf(id, value < 0);
            return;
        }
        case -11:
            initialiseSession(in);
            return;
        case -10: {
            const bool flag = in.b();
            record({flag});
            return;
        }
        case 22:
            if (in.state) in.state->resetDecoding();
            return;
        case 8:
            remoteDesktopSize(in);
            return;
        case -35:
            if (m_tables) m_tables->beep();
            return;
        case -34: {
            const int32_t value = in.i();
            sendEcho(in.handle, value);
            return;
        }
        case -37: {
            // Both numbers are taken off the channel and ignored. The host still waits for a
            // reply, so the answer is a plain 0.
            in.i();
            in.i();
            anomalyIf(id, true);
            if (!beginAnswer(in.handle)) return;
            try {
                in.c.writeInt(0);
                in.c.flush();
            } catch (...) {
                endAnswer(in.handle);
                throw;
            }
            endAnswer(in.handle);
            return;
        }
        case -36:
            clientInformation(in);
            return;
        case -43:
            requestBatch(in);
            return;
        case 43: {
            for (int k = 0; k < 6; ++k) in.i();
            // Two more numbers belong to this request from revision 9 on. Reading them for an
            // older host would swallow the start of the next request.
            if (revisionAtLeast(9)) {
                in.i();
                in.i();
            }
            return;
        }
        case 44:
        case 45:
        case 46:
        case 47:
        case 48:
        case 49:
            timingProbe(id, in);
            return;
        case 23: {
            const uint32_t n = Reader::count(static_cast<uint32_t>(in.i()));
            for (uint32_t k = 0; k < n; ++k) in.i();
            return;
        }
        case 53: {
            const uint32_t n = Reader::count(in.i());
            for (uint32_t k = 0; k < n; ++k) in.i();
            const int32_t v = in.i();
            record({n, v});
            return;
        }
        case -8:
        case 3:
        case 18:
        case 19:
        case 20:
        case 21:
            // These ids are accepted but have no fields that are read here; all that happens is
            // the anomaly call.
            anomalyIf(id, true);
            return;
        default:
            return;
    }
}

void DisplayClient::remoteDesktopSize(Reader& in) {
    const uint32_t n = Reader::count(static_cast<uint32_t>(in.i()));
    std::vector<DisplayRect> entries(n);
    for (uint32_t k = 0; k < n; ++k) {
        entries[k].left = in.i();
        entries[k].top = in.i();
        entries[k].right = in.i();
        entries[k].bottom = in.i();
        // Each entry has eight numbers, of which the last four are not used.
        for (int extra = 0; extra < 4; ++extra) in.i();
    }
    const int32_t k = in.i();
    record({n});
    // The number after the list picks the entry to use, counted from 0. An empty list therefore
    // fails for any index. As everything has been read, the mark is enough and a batch can go on.
    if (k < 0 || static_cast<uint32_t>(k) >= n) {
        m_limitBroken = true;
        return;
    }
    if (!in.state) return;
    const DisplayRect& e = entries[static_cast<uint32_t>(k)];
    // Only the extent matters: an entry of 100, 0, 1380, 720 sets a size of 1280 by 720. A size
    // that the state refuses also counts as a broken limit.
    if (!in.state->setRemoteDesktopSize(e.right - e.left, e.bottom - e.top)) m_limitBroken = true;
}

// Binds this component to a session: it reads all parameters, makes the request history, joins or
// creates the shared session state and sees to it that the state has object tables, a backing
// store and a screen surface. Before this has run, m_tables and m_state are null and the other
// handlers mostly just consume their fields.
void DisplayClient::initialiseSession(Reader& in) {
    const int32_t sessionId = in.i();
    // Everything is read before anything is bound, so a short request binds nothing.
    m_revisionLooked = false;
    int32_t rev = 0;
    const bool known = revision(rev);
    in.i();
    // The layout grows with the host's revision: one more number from 7, the throttle values from
    // 6 and the keyboard mode from 10. For revision 8 that means the extra number and the throttle
    // values but no keyboard mode. An unknown revision is read as the shortest form.
    if (known && rev >= 7) in.i();
    uint32_t report[4];
    for (uint32_t& v : report) v = static_cast<uint32_t>(in.i());
    int32_t throttle[UpdateThrottle::kParameterCount];
    const bool hasThrottle = known && rev >= 6;
    if (hasThrottle)
        for (int32_t& v : throttle) v = in.i();
    const bool hasKeyboard = known && rev >= 10;
    const int32_t keyboardMode = hasKeyboard ? in.i() : -1;

    // A repeated initialisation first gives back the earlier binding.
    if (m_state != nullptr || m_history) unbind();
    DisplaySessionAccess& access = DisplaySessionAccess::get();
    m_sessionId = sessionId;
    int32_t depth = access.getDcptSize(sessionId);
    if (depth < 0) depth = 0;
    if (depth > displaylimits::kMaxHistoryDepth) depth = displaylimits::kMaxHistoryDepth;
    m_historyDepth = depth;
    m_historyIndex = 0;
    if (depth > 0) {
        m_history.reset(new RequestHistoryEntry[static_cast<size_t>(depth)]());
        // Entry 0 is filled in by hand: handleRequest advanced the history before this buffer
        // existed, so the request would otherwise be missing from it.
        m_history[0].requestId = -11;
        m_history[0].valueCount = 1;
        m_history[0].values[0] = sessionId;
    }
    currentSessionId = sessionId;
    setUseMetal(access.isMetal(sessionId));
    if (hasThrottle) m_throttle.setParametersInWireOrder(throttle);
    // A value of -1 leaves the keyboard mode alone, and so does bit 0x10 in the mode the session
    // already has.
    if (hasKeyboard && keyboardMode != -1 && (access.getKeyboardMode(sessionId) & 0x10) == 0)
        access.setKeyboardMode(keyboardMode, sessionId);

    DisplayStateRegistry& registry = DisplayStateRegistry::getInstance();
    // Asked before getState, because afterwards a state exists in any case. Only a state that is
    // new gets the batch parameters, so joining an existing one leaves its statistics settings as
    // they are.
    const bool existed = registry.hasState(sessionId);
    SessionDisplayState& state = registry.getState(sessionId);
    // The reference that m_state stands for; it is held for as long as the component is bound.
    state.addRef();
    state.setDisplayComponent(this);
    m_state = &state;
    // The Reader was made while no state, or an earlier one, was bound, so it is pointed at the
    // new one.
    in.state = &state;
    if (!existed && state.getBatchStatistics() != nullptr)
        state.getBatchStatistics()->setParameters(report[0], report[1], report[2], report[3]);
    // Tables, backing store and screen surface belong to the session state and are made only if it
    // has none. When a component joins an existing state it takes over the objects already there
    // and becomes the owner the tables talk to.
    if (state.getDisplayObjectTables() == nullptr)
        state.setDisplayObjectTables(DisplayObjectTables::create(sessionId));
    m_tables = state.getDisplayObjectTables();
    if (m_tables) m_tables->setOwner(this);
    if (state.getBackingStore() == nullptr) state.createBackingStore(sessionId);
    if (!state.getScreenSurface()) {
        SessionDisplayState::ScreenSurfaceFactory factory = SessionDisplayState::getScreenSurfaceFactory();
        if (factory != nullptr) state.setScreenSurface(factory(sessionId));
    }
}

// --- request batches ---------------------------------------------------------------------------

void DisplayClient::requestBatch(Reader& in) {
    CS_Channel& c = in.c;
    const uint64_t t0 = DisplayClock::now();
    (void)t0;
    const uint32_t hostStamp = static_cast<uint32_t>(c.readInt());
    // Time and byte count are both taken after the host's stamp has been read, so waiting for the
    // batch to arrive is not part of its measured duration.
    const uint64_t t1 = DisplayClock::now();
    const uint32_t b0 = c.getReadByteCount();
    int32_t acknowledged = 0, resynchronise = 0;
    if (revisionAtLeast(4)) {
        acknowledged = c.readInt();
        resynchronise = c.readInt();
    }
    SessionDisplayState* state = m_state;
    BatchStatistics* stats = (m_sessionId != 0 && state) ? state->getBatchStatistics() : nullptr;
    BatchStatistics::BatchStart start;
    if (stats) start = stats->begin(hostStamp, t1, b0, acknowledged, resynchronise);

    int64_t handled = 0;
    uint64_t lastService = t1;
    // While this is above 0, handleRequest throws after a failure instead of just reporting it.
    // Each way out of the loop has to take it back, or later single requests would be treated as
    // part of a batch.
    ++m_batchDepth;
    try {
        for (;;) {
            const CS_RequestId next = c.readInt();
            if (next == -44) {
                // The end mark gets its place in the request history, but it is not counted in
                // handled.
                advanceHistory(-44);
                break;
            }
            ++handled;
            handleRequest(next, in.handle, c);
            // The clock is asked every 16 requests: reading it costs more than a small request.
            if ((handled & 15) == 0 && DisplayClock::elapsed(DisplayClock::now(), lastService) > 25) {
                DisplayInformation::get().serviceInput();
                lastService = DisplayClock::now();
            }
        }
    } catch (const BatchEnded&) {
        --m_batchDepth;
        // The requests before the failing one have already drawn, so their changes are brought out
        // before the batch is given up. m_state is used rather than the local copy because one of
        // them may have bound another session.
        if (m_state && m_state->getBackingStore()) m_state->flushDirtyRect();
        throw BatchFailed();
    } catch (...) {
        --m_batchDepth;
        throw;
    }
    --m_batchDepth;
    // The request may have re-bound the component.
    state = m_state;
    stats = (m_sessionId != 0 && state) ? state->getBatchStatistics() : nullptr;
    if (!stats) return;
    const uint64_t now = DisplayClock::now();
    BatchStatistics::Report report;
    // end decides whether a report is due and fills it in. It runs before lastBatchEnd is
    // overwritten below, so during the call that field still holds the end of the previous batch.
    if (stats->end(start, now, c.getReadByteCount(), handled, report))
        sendBatchReport(report.lag, report.bytesPerSecond, report.requestsPerSecond, report.stale);
    if (state->getBackingStore()) state->flushDirtyRect();
    stats->lastBatchEnd = now;
}

// --- timing probes -----------------------------------------------------------------------------

void DisplayClient::probeChunk(Reader& in) {
    const int32_t length = in.i();
    const uint32_t size = Reader::byteCount(length);
    // The received count never exceeds the expected one, so the unsigned subtraction cannot wrap.
    // With 1000 announced and 900 received, a piece of 200 is more than the 100 left and the whole
    // probe is dropped.
    if (size > m_probeExpected - m_probeReceived) {
        // Read and dropped: the chunk does not fit in what the probe announced.
        in.bytes(size);
        m_probeBuffer.clear();
        m_probeBuffer.shrink_to_fit();
        m_probeReceived = m_probeExpected = 0;
        m_limitBroken = true;
        return;
    }
    if (size > 0)
        in.c.readFully(m_probeBuffer.data(), static_cast<int32_t>(m_probeReceived),
                       static_cast<int32_t>(size));
    m_probeReceived += size;
}

// Follows a timing probe through its stages. Requests 44 and 46 announce sizes and bring the first
// piece, 45 and 47 bring further pieces, 48 both announces and delivers one piece, and 49 closes a
// probe. The closing numbers are read only once the probe is complete.
void DisplayClient::timingProbe(CS_RequestId id, Reader& in) {
    // Taken before anything is read, so that the time spent receiving the first piece counts
    // towards the probe.
    const uint32_t now = static_cast<uint32_t>(DisplayClock::now());
    bool complete = false;
    if (id == 44 || id == 46) {
        m_throttle.probeStart = now;
        const uint32_t n = Reader::count(in.i());
        m_probeReceived = m_probeExpected = 0;
        m_probeBuffer.clear();
        if (n == 0) return;
        int64_t expected = 0;
        for (uint32_t k = 0; k < n; ++k) {
            for (int v = 0; v < 5; ++v) in.i();
            // The sixth number of each entry is its size. The sum is checked after every step, so
            // a negative total or one beyond the limit ends the request before the buffer is
            // allocated.
            expected += in.i();
            if (expected < 0 || expected > static_cast<int64_t>(displaylimits::kMaxBlockBytes))
                throw RequestFailure("probe size out of range");
        }
        m_probeExpected = static_cast<uint32_t>(expected);
        if (m_probeExpected > 0) m_probeBuffer.assign(m_probeExpected, 0);
        probeChunk(in);
        if (m_limitBroken) return;
        complete = m_probeReceived == m_probeExpected;
    } else if (id == 45 || id == 47) {
        probeChunk(in);
        if (m_limitBroken) return;
        complete = m_probeReceived == m_probeExpected;
    } else if (id == 48) {
        // An expected size of 0 shows that this is the first piece, which starts the clock; later
        // ones must not move the start.
        if (m_probeExpected == 0) m_throttle.probeStart = now;
        for (int v = 0; v < 5; ++v) in.i();
        const uint32_t length = Reader::byteCount(in.i());
        // Added in 64 bits, so the total over several requests can be compared with the limit
        // without wrapping first.
        const uint64_t grown = static_cast<uint64_t>(m_probeExpected) + length;
        if (grown > displaylimits::kMaxBlockBytes) throw RequestFailure("probe size out of range");
        const size_t at = m_probeBuffer.size();
        m_probeBuffer.resize(at + length);
        if (length > 0)
            in.c.readFully(m_probeBuffer.data(), static_cast<int32_t>(at), static_cast<int32_t>(length));
        m_probeExpected = static_cast<uint32_t>(grown);
        return;
    } else {
        complete = true;
    }
    if (!complete) return;
    // Requests 46 and 47 end with four unused numbers. The others carry a delay, a credit and four
    // unused numbers, and they alone feed the throttle.
    if (id == 46 || id == 47) {
        for (int v = 0; v < 4; ++v) in.i();
    } else {
        const int32_t delay = in.i();
        if (delay == 0) m_throttle.referenceStamp = static_cast<uint32_t>(DisplayClock::now());
        const int32_t credit = in.i();
        for (int v = 0; v < 4; ++v) in.i();
        throttleUpdates(delay, m_probeExpected, credit);
    }
    // The next 48 takes an expected size of 0 as the sign of a new probe, so the counters have to
    // be cleared together with the buffer.
    m_probeBuffer.clear();
    m_probeBuffer.shrink_to_fit();
    m_probeReceived = m_probeExpected = 0;
}

// --- client information --------------------------------------------------------------------

void DisplayClient::clientInformation(Reader& in) {
    const int32_t n = in.i();
    // The first text is present only for a number other than 0. The returned object is a
    // temporary, so its string goes back to the channel at the end of the statement.
    if (n != 0) in.text();
    in.byte();
    OwnedText dropped = in.text();
    // The same position holds a text from revision 2 on and a number before that, so the revision
    // decides how it is read.
    if (revisionAtLeast(2)) {
        in.text();
    } else {
        in.i();
    }
    in.text();
    // The whole question has been read by now, and only then is the channel turned to writing. If
    // the answer cannot be started the request just ends, with no endAnswer to match.
    if (!beginAnswer(in.handle)) return;
    try {
        writeClientInformation(in.c);
        in.c.flush();
    } catch (...) {
        endAnswer(in.handle);
        throw;
    }
    endAnswer(in.handle);
}

/*
 * Keeps one session's windows, surfaces, graphics contexts, palettes and carets in tables keyed by
 * id, and carries out display requests on them. Handlers borrow raw pointers from the tables,
 * which keep ownership. Drawing goes through select(), which remembers each thread's last context
 * and surface as raw pointers, so removing a single one has to go through dropSurface() or
 * dropGraphics(), which clear those memories before the object dies. Stacking order, cursors and
 * glyphs are left to helper objects held here. Teardown order matters, because contexts are given
 * surfaces, and surfaces are given windows and palettes.
 */
#include "DisplayObjectTablesRIP.h"

#include <vector>

#include "AbstractWindow.h"
#include "DCCursorManager.h"
#include "DisplayPlatform.h"
#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"
#include "SessionRenderLink.h"
#include "ZManager.h"
#include "renderer/AbstractDCCaret.h"
#include "renderer/AbstractgfxGraphics.h"
#include "renderer/AbstractgfxSurface.h"
#include "renderer/PaletteRecord.h"
#include "renderer/PixelDataCache.h"
#include "renderer/RenderRect.h"
#include "renderer/gfxFontClientRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

RenderRect toRender(const DisplayRect& r) { return RenderRect{r.left, r.top, r.right, r.bottom}; }

// A null list or a count of zero or less gives an empty vector, which the callers pass on as count
// 0 with a null pointer.
std::vector<RenderRect> toRender(int32_t count, const DisplayRect* rects) {
    std::vector<RenderRect> out;
    if (count <= 0 || !rects) return out;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) out.push_back(toRender(rects[i]));
    return out;
}

// Flattens points into x, y, x, y order: (1,2) and (3,4) become 1, 2, 3, 4, and callers get the
// point count back as size / 2.
std::vector<int64_t> toPairs(int32_t count, const DisplayPoint* points) {
    std::vector<int64_t> out;
    if (count <= 0 || !points) return out;
    out.reserve(static_cast<size_t>(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
        out.push_back(points[i].x);
        out.push_back(points[i].y);
    }
    return out;
}

// The renderer takes 64-bit values where the request carries 32-bit ones, so the list is copied
// and not cast; a missing list becomes an empty one.
std::vector<int64_t> widen(int32_t count, const int32_t* values) {
    std::vector<int64_t> out;
    if (count > 0 && values) out.assign(values, values + count);
    return out;
}

// Answers a borrowed pointer, or null for an unknown id. It is good only until the entry is
// removed, so it must not be kept without a way to clear it.
template <typename Map>
typename Map::mapped_type::pointer lookup(const Map& map, uint64_t id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second.get();
}

// Removes each key before its value is destroyed, so nothing reaches a value
// through the table while it goes.
template <typename Map>
void emptyTable(Map& map) {
    // The keys are copied first so that the loop holds no iterator while values are destroyed; a
    // destructor that changed the map would invalidate one.
    std::vector<uint64_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    for (uint64_t k : keys) {
        auto it = map.find(k);
        // An entry may have gone while an earlier value was being destroyed, so each key is looked
        // up afresh.
        if (it == map.end()) continue;
        typename Map::mapped_type value = std::move(it->second);
        map.erase(it);
        value.reset();
    }
}

}  // namespace

DisplayObjectTablesRIP::DisplayObjectTablesRIP(int32_t sessionId)
    : sessionId_(sessionId), link_(new SessionRenderLink(sessionId)), pixelData_(new PixelDataCache()) {
    cursors_ = DisplayPlatform::get().createCursorManager(sessionId);
    makeStackingOrder();
    makeGlyphCache();
    // The callback captures this, so it must be removed before the object goes, which the
    // destructor does first. It tests zmanager_ at each call because the platform may supply none
    // and resetAll() leaves it null for a moment.
    link_->setScreenRectSink([this](int64_t l, int64_t t, int64_t r, int64_t b) {
        if (zmanager_) zmanager_->invalidateScreenRect(l, t, r, b);
    });
}

DisplayObjectTablesRIP::~DisplayObjectTablesRIP() {
    link_->setScreenRectSink(nullptr);
    zmanager_.reset();
    // createCursor() hands surface pointers to the cursor manager, so it is reset while the
    // surfaces still exist.
    if (cursors_) cursors_->reset();
    cursors_.reset();
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        // The per-thread selections hold raw pointers into graphics_ and surfaces_, so they are
        // dropped before those tables are emptied.
        selections_.clear();
    }
    emptyTable(carets_);
    // Contexts go before surfaces, so none keeps a surface it could draw through.
    emptyTable(graphics_);
    emptyTable(surfaces_);
    // emptyTable() skips the detaching that destroyWindow() does, so the surfaces have to be gone
    // before the windows they were attached to.
    emptyTable(windows_);
    pixelData_->clear();
    // Palettes go after the surfaces that may have selected them, since emptyTable() does not
    // clear those pointers the way deletePalette() does.
    emptyTable(palettes_);
    glyphs_.reset();
    link_.reset();
}

// The factory captures nothing, so it is tied to no instance, and each call builds separate tables
// for its session. Whatever factory was set before is discarded.
void DisplayObjectTablesRIP::install() {
    DisplayObjectTables::setFactory([](int32_t sessionId) {
        return std::unique_ptr<DisplayObjectTables>(new DisplayObjectTablesRIP(sessionId));
    });
}

// Translates six command ids and passes the others through: 0xF060 becomes 0xFFFE, while 0x10
// stays 0x10. Menu insertion and removal must both use it, or an item inserted under the
// translated id could not be removed by the id the host sent.
int32_t DisplayObjectTablesRIP::mapSystemCommand(int32_t command) {
    switch (command) {
        case 0xF000:
            return 0xFFFB;
        case 0xF010:
            return 0xFFFA;
        case 0xF020:
            return 0xFFFC;
        case 0xF030:
            return 0xFFFD;
        case 0xF060:
            return 0xFFFE;
        case 0xF120:
            return 0xFFF9;
        default:
            return command;
    }
}

// The manager gets a look-up function and not window pointers, so an id is resolved at the time of
// use and a destroyed window simply yields null. If the platform supplies no manager, the stacking
// requests do nothing.
void DisplayObjectTablesRIP::makeStackingOrder() {
    zmanager_ = DisplayPlatform::get().createZManager();
    if (zmanager_) zmanager_->init(sessionId_, [this](int64_t id) { return findWindow(id); });
}

// Replaces any earlier glyph cache with an empty one. Both the constructor and resetAll() call it,
// which is why loadGlyphs() uses glyphs_ without a null test.
void DisplayObjectTablesRIP::makeGlyphCache() {
    glyphs_.reset(new gfxFontClientRIP());
    glyphs_->setSession(sessionId_);
    glyphs_->createCache(kGlyphCacheSize);
}

// Returns the tables to their state after construction but keeps link_, the owner and the cursor
// manager object. The order follows the destructor: selections first, then contexts, surfaces,
// windows and palettes.
void DisplayObjectTablesRIP::resetAll() {
    // A fresh manager starts with no ids, so the windows emptied below need no remove() call one
    // by one.
    zmanager_.reset();
    makeStackingOrder();
    {
        std::lock_guard<std::mutex> guard(cacheLock_);
        // Every thread's entry is cleared, not just the caller's, because each may point at a
        // context or surface about to be destroyed. The entries themselves stay in the map.
        for (auto& entry : selections_) entry.second.clear();
    }
    if (cursors_) cursors_->reset();
    emptyTable(carets_);
    emptyTable(graphics_);
    emptyTable(surfaces_);
    emptyTable(windows_);
    pixelData_->clear();
    emptyTable(palettes_);
    makeGlyphCache();
}

// --- look-ups ------------------------------------------------------------------

AbstractWindow* DisplayObjectTablesRIP::findWindow(int64_t id) const { return lookup(windows_, key(id)); }
AbstractgfxSurface* DisplayObjectTablesRIP::findSurface(int64_t id) const {
    return lookup(surfaces_, key(id));
}
AbstractgfxGraphics* DisplayObjectTablesRIP::findGraphics(int64_t id) const {
    return lookup(graphics_, key(id));
}
PaletteRecord* DisplayObjectTablesRIP::findPalette(int64_t id) const { return lookup(palettes_, key(id)); }
AbstractDCCaret* DisplayObjectTablesRIP::findCaret(int64_t id) const { return lookup(carets_, key(id)); }
AbstractgfxSurface* DisplayObjectTablesRIP::screenSurface() const { return link_->getScreenSurface(); }

// Finds the calling thread's selection, creating it on first use. The lock covers the look-up
// only; the caller goes on using the reference after it is released, so entries must stay where
// they are while other threads add theirs.
SelectionCache& DisplayObjectTablesRIP::threadCache() {
    std::lock_guard<std::mutex> guard(cacheLock_);
    return selections_[std::this_thread::get_id()];
}

// Answers a copy, so changing it does not alter the thread's real selection.
SelectionCache DisplayObjectTablesRIP::currentSelection() { return threadCache(); }

// --- windows -------------------------------------------------------------------

void DisplayObjectTablesRIP::createWindow(int64_t window, int64_t owner, int32_t flags, int32_t extra) {
    // A reused id destroys the earlier window first, so it can be no one's owner.
    if (windows_.count(key(window))) destroyWindow(window);
    // An owner id that names no window becomes null and the window is still created, unlike in
    // setWindowOwner(), where an unknown owner cancels the request.
    AbstractWindow* ownerWindow = owner != 0 ? findWindow(owner) : nullptr;
    // The registry or the session's state may be absent, so each use of the pointer below is
    // guarded.
    SessionDisplayState* state =
        DisplayStateRegistry::exists() ? DisplayStateRegistry::getInstance().findState(sessionId_) : nullptr;
    // The mark is 1 only when a window will really be created. With no owner_ it is set to 0 here,
    // so the early return further down has nothing to undo; the other exits clear it themselves.
    if (state) state->setOperationInProgress(owner_ != nullptr ? 1 : 0);
    std::unique_ptr<AbstractWindow> made = DisplayPlatform::get().createPlatformWindow();
    if (!made) {
        if (state) state->setOperationInProgress(0);
        return;
    }
    made->setSession(sessionId_);
    // Without a display component the window never reaches the screen: it goes again here.
    if (!owner_) return;
    // The window joins the table last, so findWindow() still answers null for this id while
    // create() and append() run.
    made->create(window, ownerWindow, owner_, flags, extra);
    if (zmanager_) zmanager_->append(window);
    windows_[key(window)] = std::move(made);
    if (state) state->setOperationInProgress(0);
}

void DisplayObjectTablesRIP::destroyWindow(int64_t window) {
    auto it = windows_.find(key(window));
    if (it == windows_.end()) return;
    // The window leaves the table and the stacking order while it is still alive, so neither can
    // lead to it during its destruction.
    std::unique_ptr<AbstractWindow> gone = std::move(it->second);
    windows_.erase(it);
    if (zmanager_) zmanager_->remove(window);
    // The surface must let go of the window before the window is destroyed, or it would keep a
    // dangling pointer.
    if (AbstractgfxSurface* surface = gone->getAttachedSurface()) surface->detachWindow(gone.get());
    gone.reset();
}

void DisplayObjectTablesRIP::moveWindow(int64_t window, int64_t x, int64_t y, int64_t width, int64_t height) {
    if (AbstractWindow* w = findWindow(window)) w->setBounds(x, y, width, height);
}

void DisplayObjectTablesRIP::setWindowStyle(int64_t window, int32_t a, int32_t b) {
    if (AbstractWindow* w = findWindow(window)) w->setStyle(a, b);
}

// Only the two ids count; the position, the flag and the last argument are ignored. With other = 7
// the window goes behind window 7, with other = 0 it goes to the front.
void DisplayObjectTablesRIP::restackWindow(int64_t window, int64_t other, int16_t, bool, int32_t) {
    if (!zmanager_) return;
    if (other != 0)
        zmanager_->moveBehind(window, other);
    else
        zmanager_->moveToFront(window);
    // The moves change the manager's order, and apply() follows once the order is settled, as it
    // does in setWindowOrder().
    zmanager_->apply();
}

void DisplayObjectTablesRIP::showWindow(int64_t window, bool visible, bool activate) {
    if (AbstractWindow* w = findWindow(window)) w->show(visible, activate);
}

void DisplayObjectTablesRIP::activateWindow(int64_t window) {
    if (AbstractWindow* w = findWindow(window)) w->setFocus();
}

void DisplayObjectTablesRIP::setWindowOwner(int64_t window, int64_t owner) {
    AbstractWindow* w = findWindow(window);
    if (!w) return;
    AbstractWindow* o = nullptr;
    if (owner != 0) {
        o = findWindow(owner);
        // Owner 0 clears the owner, but a nonzero id that names no window leaves the present owner
        // in place.
        if (!o) return;
    }
    w->setOwner(o);
}

void DisplayObjectTablesRIP::setWindowOrder(const int64_t* windows, int32_t count) {
    if (!zmanager_) return;
    // A null list is loaded as an empty order, whatever count came with it.
    zmanager_->load(windows, windows ? count : 0);
    zmanager_->apply();
}

void DisplayObjectTablesRIP::applyWindowOrder() {
    if (zmanager_) zmanager_->apply();
}

// Each flag bit selects one part of the update, so fields whose bit is clear are ignored: flags
// 0x6 set the title and the minimised state and leave icon and rectangles alone.
void DisplayObjectTablesRIP::updateWindow(const WindowUpdate& update) {
    AbstractWindow* w = findWindow(update.window);
    if (!w) return;
    if ((update.flags & 0x4) && update.title && update.titleLength > 0)
        w->setTitle(update.title, update.titleLength);
    if (update.flags & 0x1) {
        // An icon needs both ids. If either is 0 the icon is cleared.
        if (update.maskSurface != 0 && update.colourSurface != 0) {
            AbstractgfxSurface* mask = findSurface(update.maskSurface);
            AbstractgfxSurface* colour = findSurface(update.colourSurface);
            // A nonzero id that names no surface ends the whole update here: a title set above
            // stays, but the minimised state and the rectangles are not applied.
            if (!mask || !colour) return;
            w->setIcon(colour, mask);
        } else {
            w->setIcon(nullptr, nullptr);
        }
    }
    if (update.flags & 0x2) w->setMinimized(update.minimised);
    // With the bit set but no list, the count is forced to 0 so that the null pointer is never
    // paired with a positive count.
    if (update.flags & 0x8)
        w->setRectangles(update.rectangles ? update.rectangleCount : 0, update.rectangles);
}

void DisplayObjectTablesRIP::attachSurfaceToWindow(int64_t window, int64_t surface) {
    AbstractWindow* w = findWindow(window);
    AbstractgfxSurface* s = findSurface(surface);
    // Both ids must resolve. The surface side makes the link, and destroyWindow() undoes it
    // through the surface as well.
    if (w && s) s->attachWindow(w);
}

void DisplayObjectTablesRIP::setSurfaceWindowFlag(int64_t surface, bool flag) {
    if (AbstractgfxSurface* s = findSurface(surface)) s->setWindowFlag(flag ? 1 : 0);
}

void DisplayObjectTablesRIP::windowMenuCommand(int64_t window, int32_t type, const MenuCommand& command) {
    AbstractWindow* w = findWindow(window);
    if (!w) return;
    // The type picks the menu operation, and types not listed are ignored. Types 5 and 9 are
    // handled alike.
    switch (type) {
        case 3:
            w->findMenuItem(command.item, command.flags);
            break;
        case 4:
            w->enableMenuItem(command.item, command.flags);
            break;
        case 5:
        case 9:
            w->removeMenuItem(mapSystemCommand(command.item), command.flags);
            break;
        case 7:
        case 8: {
            if (!command.record) return;
            // The request's record is const and belongs to the caller, so the id is translated in
            // a copy. The copy still shares the text pointer, which is valid for this call only.
            MenuItemRecord record = *command.record;
            record.commandId = mapSystemCommand(record.commandId);
            // Types 7 and 8 differ only in the last argument, which is true for 8.
            w->insertMenuItem(command.item, (command.flags & 0x400) != 0, record, type == 8);
            break;
        }
        case 11:
            w->checkMenuItem(command.item, command.flags);
            break;
        default:
            break;
    }
}

// --- surfaces and palettes -----------------------------------------------------------

void DisplayObjectTablesRIP::forgetSurfaceInCaches(uint64_t id) {
    // Makes sure the calling thread has an entry. It must come before the lock, since
    // threadCache() takes cacheLock_ too and a std::mutex cannot be locked twice by one thread.
    threadCache();
    std::lock_guard<std::mutex> guard(cacheLock_);
    for (auto& entry : selections_) {
        SelectionCache& cache = entry.second;
        if (cache.surfaceId != id) continue;
        // The context still has this surface as its selected target, so it is told to let go
        // before the pointer is cleared.
        if (cache.context) cache.context->prepareTarget();
        cache.surface = nullptr;
        // The id must go along with the pointer. If it stayed, a new surface under the same id
        // would match in select() and be drawn with the null pointer left here.
        cache.surfaceId = SelectionCache::kNone;
    }
}

// The counterpart of forgetSurfaceInCaches(). It clears only the context half of each selection;
// the surface half remains valid and can serve the next context.
void DisplayObjectTablesRIP::forgetGraphicsInCaches(uint64_t id) {
    threadCache();
    std::lock_guard<std::mutex> guard(cacheLock_);
    for (auto& entry : selections_) {
        SelectionCache& cache = entry.second;
        if (cache.contextId != id) continue;
        if (cache.context) cache.context->prepareTarget();
        cache.context = nullptr;
        cache.contextId = SelectionCache::kNone;
    }
}

// The only way to remove a single surface. The caches forget it first, then the table, then the
// contexts, and only then is it destroyed. An unknown id is harmless.
void DisplayObjectTablesRIP::dropSurface(uint64_t id) {
    forgetSurfaceInCaches(id);
    auto it = surfaces_.find(id);
    if (it == surfaces_.end()) return;
    std::unique_ptr<AbstractgfxSurface> gone = std::move(it->second);
    surfaces_.erase(it);
    // Any context may hold the surface, for instance as its pattern, so all of them are told while
    // the pointer still refers to a live object.
    for (auto& context : graphics_) context.second->forgetSurface(gone.get());
    gone.reset();
}

// Cached selections are cleared first; otherwise the next select() with this id would take its
// short path through a destroyed context.
void DisplayObjectTablesRIP::dropGraphics(uint64_t id) {
    forgetGraphicsInCaches(id);
    auto it = graphics_.find(id);
    if (it == graphics_.end()) return;
    std::unique_ptr<AbstractgfxGraphics> gone = std::move(it->second);
    graphics_.erase(it);
    gone.reset();
}

// Dropping first matters when an id is reused: a plain assignment would destroy the old surface
// while caches and contexts still pointed at it.
void DisplayObjectTablesRIP::storeSurface(uint64_t id, std::unique_ptr<AbstractgfxSurface> surface) {
    dropSurface(id);
    surfaces_[id] = std::move(surface);
}

void DisplayObjectTablesRIP::createSurface(int64_t surface, int32_t width, int32_t height, int32_t depth) {
    std::unique_ptr<AbstractgfxSurface> made = DisplayPlatform::get().createGfxSurface();
    // The new surface is made before the old one is dropped, so if the platform supplies none, a
    // surface already stored under this id survives.
    if (!made) return;
    made->setSession(sessionId_);
    made->createSurface(width, height, depth);
    storeSurface(key(surface), std::move(made));
}

void DisplayObjectTablesRIP::createDefinedSurface(const DefinedSurface& request) {
    std::unique_ptr<AbstractgfxSurface> made = DisplayPlatform::get().createGfxSurface();
    if (!made) return;
    made->setSession(sessionId_);
    PaletteRecord* palette = findPalette(request.palette);
    // A palette is required. Without one the new surface is discarded by its unique_ptr, and any
    // surface already stored under the id stays.
    if (!palette) return;
    // The discard list counts only if it is present and its length is positive; a negative length
    // would become a huge unsigned number.
    const uint64_t discards = request.discards && request.discardCount > 0 ? request.discardCount : 0;
    // The surface enters the table only after its pixels are defined, so a failure here also
    // leaves the previous one untouched.
    if (!pixelData_->defineSurface(*made, request.width, request.height,
                                   static_cast<uint32_t>(request.byteCount), request.bitsPerPixel,
                                   request.encoding, palette, request.pixels, request.cacheId, discards,
                                   request.discards))
        return;
    storeSurface(key(request.surface), std::move(made));
}

void DisplayObjectTablesRIP::destroySurface(int64_t surface) { dropSurface(key(surface)); }

void DisplayObjectTablesRIP::selectPalette(int64_t surface, int64_t palette) {
    AbstractgfxSurface* s = findSurface(surface);
    PaletteRecord* p = findPalette(palette);
    // The surface keeps a borrowed pointer to the palette, which is why deletePalette() has to
    // search the surfaces.
    if (s && p) s->selectPalette(p);
}

void DisplayObjectTablesRIP::createPalette(int64_t palette) {
    // An existing palette is deleted in full first, so that surfaces which selected it drop their
    // pointers. Resetting the table entry alone would leave them dangling.
    deletePalette(palette);
    palettes_[key(palette)].reset(new PaletteRecord());
}

void DisplayObjectTablesRIP::setPaletteEntries(int64_t palette, int32_t start, int32_t count,
                                               const uint32_t* colours) {
    PaletteRecord* p = findPalette(palette);
    // Negative values are refused because the casts below are unsigned: -1 would become
    // 18446744073709551615. A null list is accepted only with count 0.
    if (!p || count < 0 || start < 0 || (count > 0 && !colours)) return;
    p->setEntries(static_cast<uint64_t>(count), colours, static_cast<uint64_t>(start));
}

void DisplayObjectTablesRIP::setPaletteParameters(int64_t palette, int32_t a, int32_t b, int32_t c) {
    if (PaletteRecord* p = findPalette(palette)) p->setParameters(a, b, c);
}

void DisplayObjectTablesRIP::deletePalette(int64_t palette) {
    auto it = palettes_.find(key(palette));
    if (it == palettes_.end()) return;
    // Holds the record until the function ends, so the comparison in the loop is made against an
    // object that still exists.
    std::unique_ptr<PaletteRecord> gone = std::move(it->second);
    palettes_.erase(it);
    // A surface that selected the palette keeps no pointer to it.
    for (auto& entry : surfaces_) {
        // Only gfxSurfaceRIP offers getPalette() here, so surfaces of another type are passed
        // over.
        gfxSurfaceRIP* s = dynamic_cast<gfxSurfaceRIP*>(entry.second.get());
        if (s && s->getPalette() == gone.get()) s->selectPalette(nullptr);
    }
}

// --- graphics contexts ---------------------------------------------------------------

void DisplayObjectTablesRIP::createGraphics(int64_t context) {
    // An existing context is kept with its attributes, whereas creating a surface, window or
    // palette replaces the old one. ChangeGraphics() with bit 0x40 is the way to get a fresh
    // context under a used id.
    if (graphics_.count(key(context))) return;
    std::unique_ptr<AbstractgfxGraphics> made = DisplayPlatform::get().createGfxGraphics();
    if (!made) return;
    made->setSession(sessionId_);
    graphics_[key(context)] = std::move(made);
}

void DisplayObjectTablesRIP::deleteGraphics(int64_t context) { dropGraphics(key(context)); }

void DisplayObjectTablesRIP::setForegroundColor(int64_t context, uint32_t colour) {
    if (AbstractgfxGraphics* g = findGraphics(context)) g->setForegroundColor(colour);
}

void DisplayObjectTablesRIP::setBackgroundColor(int64_t context, uint32_t colour) {
    if (AbstractgfxGraphics* g = findGraphics(context)) g->setBackgroundColor(colour);
}

void DisplayObjectTablesRIP::setBackgroundMode(int64_t context, int32_t mode) {
    if (AbstractgfxGraphics* g = findGraphics(context)) g->setBackgroundMode(mode);
}

void DisplayObjectTablesRIP::setRasterMode(int64_t context, int32_t mode) {
    if (AbstractgfxGraphics* g = findGraphics(context)) g->setRasterMode(mode);
}

void DisplayObjectTablesRIP::setPattern(int64_t context, int64_t pattern) {
    AbstractgfxGraphics* g = findGraphics(context);
    if (!g) return;
    AbstractgfxSurface* s = nullptr;
    if (pattern != 0) {
        s = findSurface(pattern);
        // Pattern 0 removes the pattern, while an unknown id leaves the current one in place.
        if (!s) return;
    }
    g->setPattern(s);
}

void DisplayObjectTablesRIP::setPatternOrg(int64_t context, int64_t x, int64_t y) {
    // Origins arrive as 64-bit numbers, but the context takes 32 bits, so they are narrowed here.
    if (AbstractgfxGraphics* g = findGraphics(context))
        g->setPatternOrg(static_cast<int32_t>(x), static_cast<int32_t>(y));
}

// Applies the attributes whose bits are set, and with bit 0x40 starts from a new context that
// replaces any under this id. For example, flags 0x43 create a context and set its foreground and
// background; flags 0x3 do the same to an existing one and do nothing if there is none.
void DisplayObjectTablesRIP::ChangeGraphics(int64_t context, int32_t flags, const GraphicsAttributes& v) {
    AbstractgfxGraphics* g = nullptr;
    if (flags & 0x40) {
        std::unique_ptr<AbstractgfxGraphics> made = DisplayPlatform::get().createGfxGraphics();
        // Nothing has been dropped yet, so if no context can be made the old one stays in use.
        if (!made) return;
        made->setSession(sessionId_);
        // No cache may keep drawing through the context this one replaces.
        dropGraphics(key(context));
        // Taken before the move; moving the unique_ptr passes on ownership but leaves the object
        // at the same address.
        g = made.get();
        graphics_[key(context)] = std::move(made);
    } else {
        g = findGraphics(context);
        if (!g) return;
    }
    if (flags & 0x1) g->setForegroundColor(v.foreground);
    if (flags & 0x2) g->setBackgroundColor(v.background);
    if (flags & 0x4) g->setBackgroundMode(v.backgroundMode);
    if (flags & 0x8) {
        AbstractgfxSurface* s = nullptr;
        if (v.pattern != 0) {
            s = findSurface(v.pattern);
            // An unknown pattern stops the request here. Colours and background mode set above
            // remain, and the later bits are not applied.
            if (!s) return;
        }
        g->setPattern(s);
    }
    if (flags & 0x10) g->setPatternOrg(static_cast<int32_t>(v.patternX), static_cast<int32_t>(v.patternY));
    if (flags & 0x20) g->setRasterMode(v.rasterMode);
    // The value is a number carried in a pointer-sized slot. Going through intptr_t widens it to
    // pointer size before the cast.
    if (flags & 0x80) g->setStoredObject(reinterpret_cast<void*>(static_cast<intptr_t>(v.storedObject)));
    if (flags & 0x100) g->setIntegerAttribute(v.integerAttribute);
    if (flags & 0x200) {
        // A missing list or a length of zero or less counts as no dashes, passed on as 0 with a
        // null pointer.
        const uint32_t count = v.dashes && v.dashLength > 0 ? static_cast<uint32_t>(v.dashLength) : 0;
        g->setDashes(count, count ? v.dashes : nullptr);
    }
    if (flags & 0x400) g->setPlaneMask(static_cast<uint32_t>(v.planeMask));
}

void DisplayObjectTablesRIP::SetClipRegion(int64_t context, int32_t count, const DisplayRect* rectangles) {
    AbstractgfxGraphics* g = findGraphics(context);
    if (!g) return;
    std::vector<RenderRect> rects = toRender(count, rectangles);
    g->SetClipRegion(rects.size(), rects.empty() ? nullptr : rects.data());
}

// --- drawing ---------------------------------------------------------------------

AbstractgfxGraphics* DisplayObjectTablesRIP::select(int64_t context, int64_t surface) {
    // Makes the context ready to draw on the surface and answers it, or null if an id names
    // nothing. If the thread last used context 5 with surface 9, asking for (5, 9) needs no
    // look-up, while (5, 12) keeps the context, looks up surface 12 and calls setTarget().
    SelectionCache& cache = threadCache();
    const uint64_t contextId = key(context);
    const uint64_t surfaceId = key(surface);
    // This path trusts the stored pointers without a look-up. It holds up because dropSurface(),
    // dropGraphics() and resetAll() clear them before an object goes.
    if (cache.context && cache.contextId == contextId && cache.surfaceId == surfaceId) {
        cache.context->selectTarget(cache.surface);
        return cache.context;
    }
    // The selection is about to change, so the context used last is told first, even when it is
    // the one that will be used again.
    if (cache.context) cache.context->prepareTarget();
    if (contextId != cache.contextId || !cache.context) {
        AbstractgfxGraphics* g = findGraphics(context);
        if (!g) return nullptr;
        cache.context = g;
        cache.contextId = contextId;
    }
    if (surfaceId != cache.surfaceId) {
        // Surface 0 is a valid request for no surface and is remembered as null; other ids must be
        // in the table.
        if (surface == 0) {
            cache.surface = nullptr;
        } else {
            AbstractgfxSurface* s = findSurface(surface);
            if (!s) return nullptr;
            cache.surface = s;
        }
        cache.surfaceId = surfaceId;
    }
    cache.context->setTarget(cache.surface);
    return cache.context;
}

void DisplayObjectTablesRIP::fillRectangle(int64_t context, int64_t surface, const DisplayRect& r) {
    if (AbstractgfxGraphics* g = select(context, surface)) g->fillRectangle(r.left, r.top, r.right, r.bottom);
}

void DisplayObjectTablesRIP::fillRectangles(int64_t context, int64_t surface, int32_t count,
                                            const DisplayRect* rectangles) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    std::vector<RenderRect> rects = toRender(count, rectangles);
    g->fillRectangles(rects.size(), rects.empty() ? nullptr : rects.data());
}

void DisplayObjectTablesRIP::DrawLine(int64_t context, int64_t surface, const DisplayRect& line) {
    // The rectangle's fields serve as two end points: left, top for the first and right, bottom
    // for the second.
    if (AbstractgfxGraphics* g = select(context, surface))
        g->DrawLine(line.left, line.top, line.right, line.bottom);
}

void DisplayObjectTablesRIP::DrawPolyline(int64_t context, int64_t surface, int32_t count,
                                          const DisplayPoint* points) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    std::vector<int64_t> pairs = toPairs(count, points);
    // The vector holds two numbers per point, so the count is halved: three points give six values
    // and a count of 3.
    g->DrawPolyline(pairs.size() / 2, pairs.empty() ? nullptr : pairs.data());
}

void DisplayObjectTablesRIP::DrawSegments(int64_t context, int64_t surface, int32_t count,
                                          const DisplayPoint* points) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    std::vector<int64_t> pairs = toPairs(count, points);
    // The count is a number of points here too, not of segments: four points are passed as 4.
    g->DrawSegments(pairs.size() / 2, pairs.empty() ? nullptr : pairs.data());
}

void DisplayObjectTablesRIP::DrawArcs(int64_t context, int64_t surface, int32_t count, const Arc* arcs) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    std::vector<int64_t> values;
    if (count > 0 && arcs) {
        values.reserve(static_cast<size_t>(count) * 6);
        for (int32_t i = 0; i < count; ++i) {
            const Arc& a = arcs[i];
            // Each arc takes six values: the box's four edges, then the two angles. Two arcs give
            // 12 values, and the division by 6 below restores the count of 2.
            values.insert(values.end(),
                          {a.box.left, a.box.top, a.box.right, a.box.bottom, a.angle1, a.angle2});
        }
    }
    g->DrawArcs(values.size() / 6, values.empty() ? nullptr : values.data());
}

void DisplayObjectTablesRIP::DrawRectangle(int64_t context, int64_t surface, const DisplayRect& r) {
    if (AbstractgfxGraphics* g = select(context, surface)) g->DrawRectangle(r.left, r.top, r.right, r.bottom);
}

void DisplayObjectTablesRIP::DrawRectangles(int64_t context, int64_t surface, int32_t count,
                                            const DisplayRect* rectangles) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    std::vector<RenderRect> rects = toRender(count, rectangles);
    g->DrawRectangles(rects.size(), rects.empty() ? nullptr : rects.data());
}

void DisplayObjectTablesRIP::PushPixels(int64_t context, int64_t surface, int32_t flag,
                                        const DisplayRect& rectangle) {
    AbstractgfxSurface* mask = nullptr;
    if (flag != 0) {
        mask = findSurface(surface);
        // The mask is looked up before select(), so an unknown id leaves the thread's selection as
        // it was. With flag 0 no mask is used and null is passed.
        if (!mask) return;
    }
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    g->PushPixels(mask, toRender(rectangle));
}

void DisplayObjectTablesRIP::drawText(int64_t context, int64_t surface, const Text& text) {
    AbstractgfxGraphics* g = select(context, surface);
    if (!g) return;
    // The glyph, x and y lists have separate lengths, and each is widened by its own count. The
    // vectors must live until drawText() returns, since it gets pointers into them.
    std::vector<int64_t> glyphs = widen(text.glyphCount, text.glyphs);
    std::vector<int64_t> xs = widen(text.xCount, text.xs);
    std::vector<int64_t> ys = widen(text.yCount, text.ys);
    std::vector<RenderRect> clips = toRender(text.clipCount, text.clips);
    const RenderRect bounds = toRender(text.rectangle);
    g->drawText(glyphs_.get(), glyphs.size(), glyphs.empty() ? nullptr : glyphs.data(), clips.size(),
                clips.empty() ? nullptr : clips.data(), xs.size(), xs.empty() ? nullptr : xs.data(),
                ys.size(), ys.empty() ? nullptr : ys.data(), &bounds);
}

void DisplayObjectTablesRIP::drawSurface(int64_t context, int64_t target, const SurfaceCopy& copy) {
    AbstractgfxGraphics* g = select(context, target);
    if (!g) return;
    // The raster operation is not an argument of drawSurface() but is set on the context, so it
    // has to be set before the call.
    g->setSourceRop(copy.rasterOperation);
    AbstractgfxSurface* source = nullptr;
    if (copy.source != 0) {
        source = findSurface(copy.source);
        // Source 0 is allowed and passes null; a nonzero id that names no surface drops the copy.
        if (!source) return;
    }
    std::vector<RenderRect> clips = toRender(copy.clipCount, copy.clips);
    // The request's 64-bit coordinates are narrowed to the 32 bits that the context takes, in the
    // order source, then destination.
    g->drawSurface(static_cast<int32_t>(copy.sx), static_cast<int32_t>(copy.sy),
                   static_cast<int32_t>(copy.sw), static_cast<int32_t>(copy.sh),
                   static_cast<int32_t>(copy.dx), static_cast<int32_t>(copy.dy),
                   static_cast<int32_t>(copy.dw), static_cast<int32_t>(copy.dh), source, clips.size(),
                   clips.empty() ? nullptr : clips.data(), copy.colour);
}

void DisplayObjectTablesRIP::loadGlyphs(int32_t count, int32_t byteCount, const uint8_t* block) {
    // Tested before the casts, because a negative byte count would turn into a huge unsigned
    // length for the block.
    if (count <= 0 || byteCount <= 0 || !block) return;
    glyphs_->addGlyphs(static_cast<uint64_t>(count), block, static_cast<uint64_t>(byteCount));
}

// --- carets and cursors ----------------------------------------------------------------

void DisplayObjectTablesRIP::createCaret(int32_t caret, int64_t x, int64_t y) {
    std::unique_ptr<AbstractDCCaret> made = DisplayPlatform::get().createDCCaret();
    // The new caret must be created successfully before the old one is destroyed, so a failure
    // leaves the existing caret in the table.
    if (!made || !made->create(x, y, sessionId_)) return;
    destroyCaret(caret);
    carets_[key(caret)] = std::move(made);
}

void DisplayObjectTablesRIP::destroyCaret(int32_t caret) {
    auto it = carets_.find(key(caret));
    if (it == carets_.end()) return;
    // Keeps the caret alive until the function ends, so it is already out of the table when it is
    // destroyed.
    std::unique_ptr<AbstractDCCaret> gone = std::move(it->second);
    carets_.erase(it);
}

void DisplayObjectTablesRIP::updateCaret(int32_t caret, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                                         int32_t c, int64_t x3, int64_t y3) {
    if (AbstractDCCaret* k = findCaret(caret)) k->update(x1, y1, x2, y2, c, x3, y3);
}

void DisplayObjectTablesRIP::createCursor(int32_t cursor, int64_t mask, int64_t colour, int16_t hotX,
                                          int16_t hotY, int32_t type) {
    if (!cursors_) return;
    AbstractgfxSurface* maskSurface = nullptr;
    AbstractgfxSurface* colourSurface = nullptr;
    // Only type 14 builds its shape from surfaces: the mask must exist, and the colour surface is
    // optional, with 0 meaning none. For other types both ids are ignored and null pointers are
    // passed.
    if (type == 14) {
        maskSurface = findSurface(mask);
        if (!maskSurface) return;
        if (colour != 0) {
            colourSurface = findSurface(colour);
            if (!colourSurface) return;
        }
    }
    cursors_->createCursor(cursor, maskSurface, colourSurface, hotX, hotY, type);
}

void DisplayObjectTablesRIP::destroyCursor(int32_t cursor) {
    if (cursors_) cursors_->destroyCursor(cursor);
}

void DisplayObjectTablesRIP::setCursor(int32_t cursor) {
    if (cursors_) cursors_->setCursor(cursor);
}

void DisplayObjectTablesRIP::showCursor(bool show, bool absolute) {
    if (cursors_) cursors_->showCursor(show, absolute);
}

void DisplayObjectTablesRIP::setCursorPosition(int32_t cursor, int64_t x, int64_t y) {
    if (cursors_) cursors_->setCursorPosition(cursor, x, y);
}

bool DisplayObjectTablesRIP::queryCursor(CursorQuery& record) {
    // Without a cursor manager the answer is false and the record is left unchanged.
    return cursors_ ? cursors_->queryCursor(record) : false;
}

int32_t DisplayObjectTablesRIP::ignoreCursorRequest(const int32_t* region) {
    // Without a cursor manager the answer is 0.
    return cursors_ ? cursors_->ignoreRequest(region) : 0;
}

void DisplayObjectTablesRIP::beep() { DisplayPlatform::get().beep(); }

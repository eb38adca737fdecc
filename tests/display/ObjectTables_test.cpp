#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AbstractWindow.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPlatformStandIns.h"
#include "DisplayStateRegistry.h"
#include "DisplayTestEnvironment.h"
#include "SessionDisplayState.h"
#include "renderer/AbstractgfxGraphics.h"
#include "renderer/AbstractgfxSurface.h"
#include "renderer/PaletteRecord.h"
#include "renderer/PixelDataCache.h"
#include "renderer/RenderSessionRegistry.h"
#include "renderer/gfxFontClientRIP.h"
#include "renderer/gfxSurfaceRIP.h"

using namespace zvtest;
typedef std::vector<std::string> Lines;

namespace {

// The registry state, the tables and the render session are all found under this id, so they must
// agree on it.
constexpr int32_t kSession = 7;

// Stands for the display component; the tables and the stand-ins only pass it on.
alignas(8) char g_ownerToken[8];
// The pointer must never be dereferenced, as there is no DisplayClient behind it. It just has to
// be non-null, because createWindow makes nothing without an owner.
DisplayClient* fakeOwner() { return reinterpret_cast<DisplayClient*>(g_ownerToken); }

// Returns 0 when there is no surface or no pixel memory, which differs from the 0xFF000000 of a
// blank pixel. Coordinates are not checked, so they must lie inside the surface.
uint32_t pixelAt(AbstractgfxSurface* s, int64_t x, int64_t y) {
    PixelArray a;
    if (!s || !s->getPixelArray(a) || !a.pixels) return 0;
    // The pitch counts bytes and the pixels are 4 bytes wide: a pitch of 16 means 4 array elements
    // per row.
    return a.pixels[y * (a.pitch / 4) + x];
}

class ObjectTables : public ::testing::Test {
protected:
    explicit ObjectTables(bool recordGraphics = true) : platform(recordGraphics) {}

    void SetUp() override {
        // Edges are inclusive, so these bounds describe 16 x 16 pixels. They must be set before
        // createBackingStore, which takes its size from them.
        env.session().bounds = DisplayRect{0, 0, 15, 15};
        // The factory is static and outlives the test, so the earlier one is kept for TearDown to
        // put back.
        previousStore =
            SessionDisplayState::setBackingStoreFactory(&StandInDisplayPlatform::makeBackingStore);
        DisplayStateRegistry::addRef();
        state = &DisplayStateRegistry::getInstance().getState(kSession);
        ASSERT_TRUE(state->createBackingStore(kSession));
        tables.reset(new DisplayObjectTablesRIP(kSession));
        tables->setOwner(fakeOwner());
    }
    // Undoes SetUp in reverse: the tables go while the session state still exists, and the state
    // goes before the factory is switched back. The reset does no harm when a test has already
    // dropped the tables.
    void TearDown() override {
        tables.reset();
        DisplayStateRegistry::release();
        SessionDisplayState::setBackingStoreFactory(previousStore);
    }

    // Keeps a check to one kind of object, for example "gc" for contexts, so that lines from
    // others do not disturb it.
    Lines linesWith(const std::string& prefix) const { return platform.journal.with(prefix); }

    DisplayTestEnvironment env{false};
    // Declared after env, so it is constructed later and destroyed earlier.
    StandInDisplayPlatform platform;
    SessionDisplayState::BackingStoreFactory previousStore = nullptr;
    SessionDisplayState* state = nullptr;
    std::unique_ptr<DisplayObjectTablesRIP> tables;
};

// --- the selection step ----------------------------------------------------------------

struct DrawStep {
    // Fill uses both ids, the surface steps use just surface, and DeleteGraphics uses just
    // context; the unused id is written as 0.
    enum Kind { Fill, DestroySurface, CreateSurface, DeleteGraphics } kind;
    int64_t context;
    int64_t surface;
};

struct SelectionCase {
    const char* name;
    std::vector<DrawStep> steps;
    Lines expected;  // the contexts' calls after contexts 1 and 2 and surfaces 10 and 11 exist
};

class SelectionSequences : public ObjectTables, public ::testing::WithParamInterface<SelectionCase> {};

// The journal is cleared after the setup so that the expected lines start with the first step. The
// number in "gc1" counts contexts in the order they were made, not by id; here the two agree
// because 1 and 2 are created in turn.
TEST_P(SelectionSequences, CallsOfTheContexts) {
    const SelectionCase& c = GetParam();
    tables->createGraphics(1);
    tables->createGraphics(2);
    tables->createSurface(10, 4, 4, 32);
    tables->createSurface(11, 4, 4, 32);
    platform.journal.clear();
    const DisplayRect r{0, 0, 1, 1};
    for (const DrawStep& s : c.steps) {
        switch (s.kind) {
            case DrawStep::Fill:
                tables->fillRectangle(s.context, s.surface, r);
                break;
            case DrawStep::DestroySurface:
                tables->destroySurface(s.surface);
                break;
            case DrawStep::CreateSurface:
                tables->createSurface(s.surface, 4, 4, 32);
                break;
            case DrawStep::DeleteGraphics:
                tables->deleteGraphics(s.context);
                break;
        }
    }
    EXPECT_EQ(linesWith("gc"), c.expected);
}

// The starting step of most cases: it puts context 1 and surface 10 in the selection cache.
const DrawStep F1_10{DrawStep::Fill, 1, 10};

// The cache remembers the last context and surface. A repeated pair costs one selectTarget; a
// changed one first calls prepareTarget on the cached context, then setTarget on the new. A failed
// lookup of context 99 keeps the cached pair, so the next fill just selects. Destroying surface 10
// drops it from the cache, so the surface made under the same id is set afresh. After
// DeleteGraphics the final fill finds no context 1 and adds no line.
INSTANTIATE_TEST_SUITE_P(
    Tables, SelectionSequences,
    ::testing::Values(SelectionCase{"SamePairOnlySelects",
                                    {F1_10, F1_10},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.selectTarget surface",
                                     "gc1.fillRectangle"}},
                      SelectionCase{"SurfaceSwitchPreparesThenSets",
                                    {F1_10, {DrawStep::Fill, 1, 11}},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget",
                                     "gc1.setTarget surface", "gc1.fillRectangle"}},
                      SelectionCase{"ContextSwitch",
                                    {F1_10, {DrawStep::Fill, 2, 10}},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget",
                                     "gc2.setTarget surface", "gc2.fillRectangle"}},
                      SelectionCase{"UnknownContextDrawsNothingAndKeepsTheCache",
                                    {F1_10, {DrawStep::Fill, 99, 10}, F1_10},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget",
                                     "gc1.selectTarget surface", "gc1.fillRectangle"}},
                      SelectionCase{"UnknownSurfaceDrawsNothing",
                                    {F1_10, {DrawStep::Fill, 1, 77}},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget"}},
                      SelectionCase{"SurfaceZeroIsTheScreen",
                                    {{DrawStep::Fill, 1, 0}},
                                    {"gc1.setTarget screen", "gc1.fillRectangle"}},
                      SelectionCase{
                          "DestroyedSurfaceIsLookedUpAgain",
                          {F1_10, {DrawStep::DestroySurface, 0, 10}, {DrawStep::CreateSurface, 0, 10}, F1_10},
                          {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget",
                           "gc1.prepareTarget", "gc1.setTarget surface", "gc1.fillRectangle"}},
                      SelectionCase{"DeletedContextIsForgotten",
                                    {F1_10, {DrawStep::DeleteGraphics, 1, 0}, F1_10},
                                    {"gc1.setTarget surface", "gc1.fillRectangle", "gc1.prepareTarget"}}),
    [](const ::testing::TestParamInfo<SelectionCase>& i) { return std::string(i.param.name); });

// --- ChangeGraphics ------------------------------------------------------------------------

struct ChangeCase {
    const char* name;
    int64_t context;  // 5 exists before the request
    int32_t flags;
    int64_t pattern;  // 10 names a surface
    // Written without the "gc1." in front, which the test strips.
    Lines expected;
};

class ChangeGraphicsOrder : public ObjectTables, public ::testing::WithParamInterface<ChangeCase> {};

// All the values are filled in for every case, so the flags alone decide which setters run. The
// whole journal is compared, not just the context lines, so an unexpected call to another object
// fails the test as well.
TEST_P(ChangeGraphicsOrder, SettersInFixedOrder) {
    const ChangeCase& c = GetParam();
    tables->createGraphics(5);
    tables->createSurface(10, 2, 2, 32);
    platform.journal.clear();
    DisplayObjectTables::GraphicsAttributes v;
    v.foreground = 0x112233;
    v.background = 0x445566;
    v.backgroundMode = 2;
    v.pattern = c.pattern;
    v.patternX = 3;
    v.patternY = -4;
    v.rasterMode = 7;
    v.storedObject = 9;
    v.integerAttribute = 11;
    // The attributes hold a pointer to this array, so it has to live until ChangeGraphics returns.
    const uint8_t dashes[2] = {4, 2};
    v.dashLength = 2;
    v.dashes = dashes;
    v.planeMask = 0xFF;
    tables->ChangeGraphics(c.context, c.flags, v);
    Lines got = platform.journal.lines;
    // Cuts "gc1.setRasterMode 7" down to "setRasterMode 7", so a list fits whichever context was
    // called. A line without a dot stays whole, since npos + 1 wraps to 0.
    for (std::string& line : got) line = line.substr(line.find('.') + 1);
    EXPECT_EQ(got, c.expected);
}

// The order is part of the check. Colours and the plane mask appear in hexadecimal, the other
// numbers in decimal.
const Lines kAllSetters{"setForegroundColor 112233",
                        "setBackgroundColor 445566",
                        "setBackgroundMode 2",
                        "setPattern surface",
                        "setPatternOrg 3 -4",
                        "setRasterMode 7",
                        "setStoredObject 9",
                        "setIntegerAttribute 11",
                        "setDashes 2",
                        "setPlaneMask ff"};

// 0x7BF has ten bits set, one for each setter; the bit left out below 0x800 is 0x40, which creates
// the context. 0x41 therefore creates context 6 and sets its foreground, and 0x220 picks the
// raster mode and the dashes. Pattern id 77 names no surface and ends the request there, but the
// three setters before it have already taken effect. Id 0 clears the pattern and lets the rest
// run.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChangeGraphicsOrder,
    ::testing::Values(
        ChangeCase{"EveryBit", 5, 0x7BF, 10, kAllSetters},
        ChangeCase{"BadPatternStopsTheRest",
                   5,
                   0x7BF,
                   77,
                   {"setForegroundColor 112233", "setBackgroundColor 445566", "setBackgroundMode 2"}},
        ChangeCase{"PatternZeroClearsAndGoesOn",
                   5,
                   0x7BF,
                   0,
                   {"setForegroundColor 112233", "setBackgroundColor 445566", "setBackgroundMode 2",
                    "setPattern none", "setPatternOrg 3 -4", "setRasterMode 7", "setStoredObject 9",
                    "setIntegerAttribute 11", "setDashes 2", "setPlaneMask ff"}},
        ChangeCase{"UnknownIdWithoutCreateDoesNothing", 6, 0x7BF, 10, {}},
        ChangeCase{"CreateBitMakesTheContext", 6, 0x41, 10, {"setForegroundColor 112233"}},
        ChangeCase{"OnlyTheNamedBits", 5, 0x220, 10, {"setRasterMode 7", "setDashes 2"}}),
    [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// --- ids reused by create requests ----------------------------------------------------------------

TEST_F(ObjectTables, ChangeGraphicsCreateReplacesTheCachedContext) {
    tables->createGraphics(5);
    tables->createSurface(10, 2, 2, 32);
    // Puts context 5 in the selection cache, which is the state that makes the replacement
    // delicate.
    tables->fillRectangle(5, 10, DisplayRect{0, 0, 0, 0});
    AbstractgfxGraphics* before = tables->findGraphics(5);
    DisplayObjectTables::GraphicsAttributes v;
    v.foreground = 0x0000FF;
    // With the create bit an id in use gets a new context, unlike createGraphics, which keeps the
    // old one. The table must still hold one entry, and the cache must have let go of the old
    // pointer.
    tables->ChangeGraphics(5, 0x41, v);
    ASSERT_NE(tables->findGraphics(5), nullptr);
    EXPECT_EQ(tables->graphicsCount(), 1u);
    EXPECT_EQ(tables->currentSelection().context, nullptr);
    platform.journal.clear();
    // The earlier context is gone; drawing through the cache would be a use after free.
    tables->fillRectangle(5, 10, DisplayRect{0, 0, 0, 0});
    // "gc2" is the second context made. It gets setTarget rather than selectTarget because the
    // cache no longer holds a context.
    EXPECT_EQ(linesWith("gc"), (Lines{"gc2.setTarget surface", "gc2.fillRectangle"}));
    (void)before;
}

// Both the pointer and the number of contexts made are checked, so building a second context and
// throwing it away would fail too.
TEST_F(ObjectTables, CreateGraphicsOnAnIdInUseKeepsTheContext) {
    tables->createGraphics(5);
    AbstractgfxGraphics* first = tables->findGraphics(5);
    tables->createGraphics(5);
    EXPECT_EQ(tables->findGraphics(5), first);
    EXPECT_EQ(platform.graphicsMade, 1);
}

struct SurfaceReuseCase {
    const char* name;
    bool defined;  // the second surface comes from -56, else from -54
};

class SurfaceReuse : public ObjectTables, public ::testing::WithParamInterface<SurfaceReuseCase> {};

// Surface 10 is referred to from two places besides its table: the pattern of context 1 and the
// selection cache. Either would be left dangling if creating a surface under the same id did not
// clear it, and both create requests must do so.
TEST_P(SurfaceReuse, EarlierSurfaceIsForgottenEverywhere) {
    tables->createGraphics(1);
    tables->createSurface(10, 2, 2, 32);
    tables->setPattern(1, 10);
    tables->fillRectangle(1, 10, DisplayRect{0, 0, 0, 0});
    ASSERT_NE(tables->findGraphics(1)->getPattern(), nullptr);
    if (GetParam().defined) {
        tables->createPalette(3);
        // Room for 2 x 2 pixels of 4 bytes, matching byteCount below.
        const uint8_t bytes[16] = {};
        DisplayObjectTables::DefinedSurface d;
        d.surface = 10;
        d.width = 2;
        d.height = -2;
        d.byteCount = 16;
        d.bitsPerPixel = 32;
        d.palette = 3;
        d.pixels = bytes;
        tables->createDefinedSurface(d);
    } else {
        tables->createSurface(10, 2, 2, 32);
    }
    EXPECT_EQ(tables->surfaceCount(), 1u);
    EXPECT_EQ(tables->findGraphics(1)->getPattern(), nullptr);
    SelectionCache cache = tables->currentSelection();
    EXPECT_EQ(cache.surface, nullptr);
    // The id is reset along with the pointer. If 10 stayed, the next fill would match it and skip
    // the lookup of the new surface.
    EXPECT_EQ(cache.surfaceId, SelectionCache::kNone);
    tables->setForegroundColor(1, 0x00FFFFFF);
    tables->fillRectangle(1, 10, DisplayRect{0, 0, 0, 0});
    // Shows that the drawing landed in the new surface, as findSurface returns the one now in the
    // table.
    EXPECT_NE(pixelAt(tables->findSurface(10), 0, 0), 0xFF000000u);
}

INSTANTIATE_TEST_SUITE_P(Tables, SurfaceReuse,
                         ::testing::Values(SurfaceReuseCase{"Create", false},
                                           SurfaceReuseCase{"Defined", true}),
                         [](const ::testing::TestParamInfo<SurfaceReuseCase>& i) {
                             return std::string(i.param.name);
                         });

// --- windows ---------------------------------------------------------------------------------

TEST_F(ObjectTables, CreateWindowWithoutADisplayComponentLeavesNothing) {
    // SetUp gave the tables an owner; this takes it away again. The request must then leave no
    // table entry, no live window and no place in the stacking order.
    tables->setOwner(nullptr);
    tables->createWindow(20, 0, 0, 0);
    EXPECT_EQ(tables->windowCount(), 0u);
    EXPECT_EQ(platform.liveWindows, 0);
    EXPECT_TRUE(linesWith("z.append").empty());
}

// An owner id that names no window, such as 99, is passed on as owner 0 and the window is still
// made. Each new window is appended to the stacking order in turn.
TEST_F(ObjectTables, CreateAndDestroyWindow) {
    tables->createWindow(20, 0, 0x10, 3);
    tables->createWindow(21, 20, 0, 0);
    tables->createWindow(22, 99, 0, 0);
    EXPECT_EQ(linesWith("window.create"),
              (Lines{"window.create 20 owner 0 10 3", "window.create 21 owner 20 0 0",
                     "window.create 22 owner 0 0 0"}));
    EXPECT_EQ(linesWith("z.append"), (Lines{"z.append 20", "z.append 21", "z.append 22"}));
    // The mark set while a window is being created has to be back at 0 afterwards.
    EXPECT_EQ(state->getOperationInProgress(), 0u);
    tables->destroyWindow(21);
    // The id is no longer known, so this does nothing: one z.remove line appears, not two.
    tables->destroyWindow(21);
    EXPECT_EQ(linesWith("z.remove"), (Lines{"z.remove 21"}));
    EXPECT_EQ(platform.liveWindows, 2);
    // A reused id destroys the earlier window.
    tables->createWindow(20, 0, 0, 0);
    // Of windows 20 and 22, the first was destroyed and remade, so both the live count and the
    // table stay at 2.
    EXPECT_EQ(platform.liveWindows, 2);
    EXPECT_EQ(tables->windowCount(), 2u);
}

// The link is held on both sides. One pair loses its window and the other its surface, and in each
// the survivor must drop its pointer to the destroyed partner.
TEST_F(ObjectTables, WindowAndSurfaceDropEachOther) {
    tables->createWindow(20, 0, 0, 0);
    tables->createWindow(21, 0, 0, 0);
    tables->createSurface(10, 2, 2, 32);
    tables->createSurface(11, 2, 2, 32);
    tables->attachSurfaceToWindow(20, 10);
    tables->attachSurfaceToWindow(21, 11);
    ASSERT_EQ(tables->findSurface(10)->getWindow(), tables->findWindow(20));
    ASSERT_EQ(tables->findWindow(21)->getAttachedSurface(), tables->findSurface(11));
    tables->destroyWindow(20);
    EXPECT_EQ(tables->findSurface(10)->getWindow(), nullptr);
    tables->destroySurface(11);
    EXPECT_EQ(tables->findWindow(21)->getAttachedSurface(), nullptr);
}

struct UpdateCase {
    const char* name;
    uint16_t flags;
    int64_t mask, colour;  // 10 and 11 name surfaces
    const wchar_t* title;
    Lines expected;
};

class UpdateWindowBits : public ObjectTables, public ::testing::WithParamInterface<UpdateCase> {};

// Surface 10 has 1 bit per pixel and serves as the icon's mask, surface 11 has 32 and gives the
// colours. The title, rectangles and surface ids are always supplied, so the flags decide which
// are applied.
TEST_P(UpdateWindowBits, AppliedInOrder) {
    const UpdateCase& c = GetParam();
    tables->createWindow(20, 0, 0, 0);
    tables->createSurface(10, 2, 2, 1);
    tables->createSurface(11, 2, 2, 32);
    platform.journal.clear();
    const DisplayRect rects[2] = {{0, 0, 5, 5}, {6, 6, 9, 9}};
    DisplayObjectTables::WindowUpdate u;
    u.window = 20;
    u.flags = c.flags;
    u.maskSurface = c.mask;
    u.colourSurface = c.colour;
    u.title = c.title;
    u.titleLength = static_cast<int32_t>(std::wcslen(c.title));
    u.minimised = 1;
    u.rectangleCount = 2;
    u.rectangles = rects;
    tables->updateWindow(u);
    EXPECT_EQ(platform.journal.lines, c.expected);
}

// The order is title, icon, minimised, rectangles. Colour surface 77 does not exist, so that
// update ends at the icon with the title already set. An id of 0 is no error: if one of the two is
// 0, the icon is cleared even though the other names a surface. An empty title is passed over,
// although its bit is set.
INSTANTIATE_TEST_SUITE_P(
    Tables, UpdateWindowBits,
    ::testing::Values(
        UpdateCase{"Every",
                   0xF,
                   10,
                   11,
                   L"Mail",
                   {"window.setTitle Mail", "window.setIcon colour mask", "window.setMinimized 1",
                    "window.setRectangles 2"}},
        UpdateCase{"OneIdZeroClearsTheIcon", 0x1, 0, 11, L"", {"window.setIcon none none"}},
        UpdateCase{"UnknownIconSurfaceStops", 0xF, 10, 77, L"Mail", {"window.setTitle Mail"}},
        UpdateCase{
            "EmptyTitleIsSkipped", 0xE, 10, 11, L"", {"window.setMinimized 1", "window.setRectangles 2"}},
        UpdateCase{"NoBits", 0, 10, 11, L"Mail", {}}),
    [](const ::testing::TestParamInfo<UpdateCase>& i) { return std::string(i.param.name); });

// Six values are translated and the rest pass through, including 0, -1 and 0xFFFE, which is itself
// a result. Translating a command twice thus gives the same as doing it once.
TEST(SystemCommands, MapToWindowCommands) {
    const struct {
        int32_t in, out;
    } cases[] = {{0xF000, 0xFFFB}, {0xF010, 0xFFFA}, {0xF020, 0xFFFC}, {0xF030, 0xFFFD}, {0xF060, 0xFFFE},
                 {0xF120, 0xFFF9}, {0xF040, 0xF040}, {0, 0},           {0xFFFE, 0xFFFE}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(DisplayObjectTablesRIP::mapSystemCommand(c.in), c.out) << c.in;
}

// Types 5 and 9 remove an item and translate its id, so 0xF060 becomes 0xFFFE. Find, enable and
// check, types 3, 4 and 11, hand the id on unchanged. Insert and replace, types 7 and 8, leave the
// item alone but translate the command inside the record, 0xF020 to 0xFFFC, and pass flag 0x400 as
// 1. Types 6 and 7 without a record write no line, nor does window 99, so ten calls give seven
// lines.
TEST_F(ObjectTables, MenuCommandsMapOnlyWhatTheyShould) {
    tables->createWindow(20, 0, 0, 0);
    platform.journal.clear();
    DisplayObjectTables::MenuItemRecord record;
    record.commandId = 0xF020;
    const struct {
        int32_t type, item, flags;
        bool withRecord;
    } steps[] = {{5, 0xF060, 0, false}, {9, 0xF120, 0x400, false}, {3, 0xF060, 0, false},
                 {4, 0xF000, 1, false}, {11, 0xF010, 8, false},    {7, 0xF030, 0x400, true},
                 {8, 0xF030, 0, true},  {6, 1, 0, false},          {7, 1, 0, false}};
    for (const auto& s : steps) {
        DisplayObjectTables::MenuCommand c;
        c.item = s.item;
        c.flags = s.flags;
        c.record = s.withRecord ? &record : nullptr;
        tables->windowMenuCommand(20, s.type, c);
    }
    tables->windowMenuCommand(99, 5, DisplayObjectTables::MenuCommand());
    EXPECT_EQ(
        platform.journal.lines,
        (Lines{"menu.remove fffe 0", "menu.remove fff9 400", "menu.find f060 0", "menu.enable f000 1",
               "menu.check f010 8", "menu.insert f030 1 command fffc", "menu.replace f030 0 command fffc"}));
}

// --- surfaces from pixel transfers --------------------------------------------------------------

class DefinedSurfaces : public ObjectTables {
protected:
    // Describes one pixel of 32 bits. A cacheId of 0 keeps nothing; any other id stores the given
    // bytes, or, when bytes is null, names the stored entry to draw from.
    DisplayObjectTables::DefinedSurface request(int64_t id, const uint8_t* bytes, int32_t cacheId) {
        DisplayObjectTables::DefinedSurface d;
        d.surface = id;
        d.width = 1;
        d.height = -1;
        d.byteCount = 4;
        d.bitsPerPixel = 32;
        d.palette = 3;
        d.pixels = bytes;
        d.cacheId = cacheId;
        return d;
    }
    // B, G, R, x on the wire; the store keeps R, G, B, A bytes.
    const uint8_t bgrx[4] = {0x11, 0x22, 0x33, 0x00};
};

TEST_F(DefinedSurfaces, WithoutACache) {
    // The palette has to exist even for 32 bits per pixel; without it the request makes no
    // surface.
    tables->createDefinedSurface(request(10, bgrx, 0));
    EXPECT_EQ(tables->findSurface(10), nullptr) << "no palette yet";
    tables->createPalette(3);
    tables->createDefinedSurface(request(10, bgrx, 0));
    EXPECT_EQ(pixelAt(tables->findSurface(10), 0, 0), 0xFF112233u);
    EXPECT_EQ(tables->pixelDataCache().size(), 0u);
}

// The first request stores its pixels under 7 and the second builds surface 11 from them without
// sending any. Id 8 was never stored, so surface 12 is not made.
TEST_F(DefinedSurfaces, KeptAndReusedAndDiscarded) {
    tables->createPalette(3);
    tables->createDefinedSurface(request(10, bgrx, 7));
    ASSERT_NE(tables->pixelDataCache().find(7), nullptr);
    tables->createDefinedSurface(request(11, nullptr, 7));
    EXPECT_EQ(pixelAt(tables->findSurface(11), 0, 0), 0xFF112233u);
    tables->createDefinedSurface(request(12, nullptr, 8));
    EXPECT_EQ(tables->findSurface(12), nullptr) << "cache id names no entry";
    const uint8_t other[4] = {1, 2, 3, 0};
    DisplayObjectTables::DefinedSurface d = request(13, other, 9);
    // Read through a pointer in the request, so it must live until createDefinedSurface returns.
    const int32_t discard[1] = {7};
    d.discardCount = 1;
    d.discards = discard;
    tables->createDefinedSurface(d);
    EXPECT_EQ(tables->pixelDataCache().find(7), nullptr);
    EXPECT_NE(tables->pixelDataCache().find(9), nullptr);
    // Surfaces 10, 11 and 13 remain. Discarding entry 7 does not take away the two surfaces that
    // were made from it.
    EXPECT_EQ(tables->surfaceCount(), 3u);
}

TEST_F(ObjectTables, DeletedPaletteLeavesNoPointerInItsSurface) {
    tables->createPalette(3);
    tables->createSurface(10, 2, 2, 8);
    // Gives the surface a plain pointer to a palette held by the tables; deletePalette has to
    // clear it or it would dangle.
    tables->selectPalette(10, 3);
    auto* s = dynamic_cast<gfxSurfaceRIP*>(tables->findSurface(10));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->getPalette(), tables->findPalette(3));
    tables->deletePalette(3);
    EXPECT_EQ(s->getPalette(), nullptr);
}

// --- cursors, carets, bell ------------------------------------------------------------------------

TEST_F(ObjectTables, CursorRequestsNeedTheirSurfaces) {
    tables->createSurface(10, 2, 2, 1);
    tables->createSurface(11, 2, 2, 32);
    platform.journal.clear();
    // With 14 as the last argument, an id that names no surface, 77, makes the request fail, while
    // a colour id of 0 counts as no colour surface. With 2 the ids are not needed, so cursor 5 is
    // made although 77 is unknown.
    tables->createCursor(1, 10, 11, 3, 4, 14);
    tables->createCursor(2, 10, 0, 0, 0, 14);
    tables->createCursor(3, 77, 11, 0, 0, 14);
    tables->createCursor(4, 10, 77, 0, 0, 14);
    tables->createCursor(5, 77, 77, 1, 1, 2);
    tables->setCursor(1);
    tables->showCursor(true, false);
    tables->destroyCursor(1);
    DisplayObjectTables::CursorQuery q;
    // The query reports failure, and neither it nor the ignore request may add a line to the
    // journal compared below.
    EXPECT_FALSE(tables->queryCursor(q));
    EXPECT_EQ(tables->ignoreCursorRequest(nullptr), 0);
    EXPECT_EQ(
        platform.journal.lines,
        (Lines{"cursor.create 1 mask colour 3 4 14", "cursor.create 2 mask none 0 0 14",
               "cursor.create 5 none none 1 1 2", "cursor.set 1", "cursor.show 1 0", "cursor.destroy 1"}));
    tables->beep();
    EXPECT_EQ(platform.beeps, 1);
}

// --- reset ---------------------------------------------------------------------------------

TEST_F(ObjectTables, ResetAllEmptiesEveryTable) {
    tables->createWindow(20, 0, 0, 0);
    tables->createSurface(10, 2, 2, 32);
    tables->attachSurfaceToWindow(20, 10);
    tables->createGraphics(1);
    tables->createPalette(3);
    tables->createCaret(4, 1, 1);
    // Fills the selection cache, so that the reset has pointers to forget there too.
    tables->fillRectangle(1, 10, DisplayRect{0, 0, 0, 0});
    const uint8_t bgrx[4] = {1, 2, 3, 0};
    DisplayObjectTables::DefinedSurface d;
    d.surface = 11;
    d.width = 1;
    d.height = 1;
    d.byteCount = 4;
    d.bitsPerPixel = 32;
    d.palette = 3;
    d.pixels = bgrx;
    // A nonzero id, so the pixel data cache holds an entry before the reset.
    d.cacheId = 5;
    tables->createDefinedSurface(d);
    ZManager* oldOrder = tables->stackingOrder();
    platform.journal.clear();
    tables->resetAll();
    // One sum covers the six tables: the counts are unsigned, so it is 0 only if none of them has
    // an entry left.
    EXPECT_EQ(tables->windowCount() + tables->surfaceCount() + tables->graphicsCount() +
                  tables->paletteCount() + tables->caretCount() + tables->pixelDataCache().size(),
              0u);
    EXPECT_EQ(platform.liveWindows, 0);
    // The stacking order is set up anew for session 7 instead of being left empty.
    EXPECT_EQ(linesWith("z.init"), (Lines{"z.init 7"}));
    EXPECT_EQ(linesWith("cursor."), (Lines{"cursor.reset"}));
    EXPECT_NE(tables->stackingOrder(), nullptr);
    (void)oldOrder;
    // The glyph cache must come back at its full size, ready for later loads.
    EXPECT_EQ(tables->glyphCache().getCacheSize(), DisplayObjectTablesRIP::kGlyphCacheSize);
    SelectionCache cache = tables->currentSelection();
    EXPECT_EQ(cache.context, nullptr);
    // Id and pointer are cleared together. Context 1 is created again below, and a leftover id
    // would match it.
    EXPECT_EQ(cache.contextId, SelectionCache::kNone);
    // Ids are free again afterwards.
    tables->createGraphics(1);
    tables->fillRectangle(1, 0, DisplayRect{0, 0, 0, 0});
    // Context 1 is now the second one made, hence "gc2". Surface 0 still means the screen, as the
    // reset does not remove the session's backing store.
    EXPECT_EQ(linesWith("gc2.setTarget"), (Lines{"gc2.setTarget screen"}));
}

// --- the renderer's view of the session ----------------------------------------------------------------

TEST_F(ObjectTables, ScreenDrawingReachesTheBackingStore) {
    ASSERT_EQ(RenderSessionRegistry::find(kSession) != nullptr, true);
    ASSERT_NE(StandInDisplayPlatform::lastStore, nullptr);
    tables->createGraphics(1);
    tables->setForegroundColor(1, 0x00FFFFFF);
    // Pixel (3,4) lies inside this rectangle and (0,0) outside it. Drawing on surface 0 must also
    // enlarge the dirty region, or the change would never be presented.
    tables->fillRectangle(1, 0, DisplayRect{2, 3, 4, 5});
    EXPECT_EQ(StandInDisplayPlatform::lastStore->at(0, 0), 0xFF000000u);
    EXPECT_NE(StandInDisplayPlatform::lastStore->at(3, 4), 0xFF000000u);
    EXPECT_NE(state->getDirtyRect().left, SessionDisplayState::kEmptyDirty);
    // Destroying the tables takes the render session out of its registry, so that no lookup can
    // return one that is gone.
    tables.reset();
    EXPECT_EQ(RenderSessionRegistry::find(kSession), nullptr);
}

// No StandInDisplayPlatform exists here, so the tables have no windows, stacking order or cursors
// to work with. The requests for them must pass quietly, while surfaces, contexts and fills go on
// working.
TEST(HeadlessTables, WithoutAPlatformOnlyTheRendererWorks) {
    DisplayTestEnvironment env(false);
    DisplayObjectTablesRIP tables(kSession);
    tables.setOwner(fakeOwner());
    EXPECT_EQ(tables.stackingOrder(), nullptr);
    EXPECT_EQ(tables.cursorManager(), nullptr);
    // Held just for createWindow, to check that a window that could not be made leaves no
    // operation marked as in progress. The state reference is invalid after the release.
    DisplayStateRegistry::addRef();
    SessionDisplayState& state = DisplayStateRegistry::getInstance().getState(kSession);
    tables.createWindow(20, 0, 0, 0);
    EXPECT_EQ(tables.windowCount(), 0u);
    EXPECT_EQ(state.getOperationInProgress(), 0u);
    DisplayStateRegistry::release();
    tables.restackWindow(20, 0, 0, false, 0);
    const int64_t order[2] = {20, 21};
    tables.setWindowOrder(order, 2);
    tables.createSurface(10, 2, 2, 32);
    tables.createCursor(1, 10, 0, 0, 0, 14);
    tables.beep();
    tables.createGraphics(1);
    tables.setForegroundColor(1, 0x00FFFFFF);
    tables.fillRectangle(1, 10, DisplayRect{0, 0, 1, 1});
    // The rectangle's edges are inclusive, so (1,1) is its last painted pixel.
    EXPECT_NE(pixelAt(tables.findSurface(10), 1, 1), 0xFF000000u);
    // No backing store: the screen has no pixels and drawing on it changes nothing.
    tables.fillRectangle(1, 0, DisplayRect{0, 0, 1, 1});
    // Must also cope with having no stacking order or cursor manager to reset.
    tables.resetAll();
    EXPECT_EQ(tables.surfaceCount(), 0u);
}

// --- drawing values handed on ------------------------------------------------------------------

TEST_F(ObjectTables, SurfaceCopyTakesSourceAndDestinationInOrder) {
    tables->createGraphics(1);
    tables->createSurface(10, 4, 4, 32);
    tables->createSurface(11, 4, 4, 32);
    tables->setForegroundColor(1, 0x00FFFFFF);
    // Inclusive edges make this a single pixel. Lighting just (0,0) of the source means the copy
    // can be recognised by where that pixel turns up.
    tables->fillRectangle(1, 10, DisplayRect{0, 0, 0, 0});
    const uint32_t lit = pixelAt(tables->findSurface(10), 0, 0);
    ASSERT_NE(lit, 0xFF000000u);
    DisplayObjectTables::SurfaceCopy copy;
    copy.sx = 0;
    copy.sy = 0;
    copy.sw = 1;
    copy.sh = 1;
    copy.dx = 2;
    copy.dy = 3;
    copy.dw = 1;
    copy.dh = 1;
    copy.source = 10;
    tables->drawSurface(1, 11, copy);
    // Had source and destination been swapped on the way, (2,3) would still be black.
    EXPECT_EQ(pixelAt(tables->findSurface(11), 2, 3), lit);
    EXPECT_EQ(pixelAt(tables->findSurface(11), 0, 0), 0xFF000000u);
    // The request left rasterOperation alone, so this is the default, a plain source copy.
    EXPECT_EQ(tables->findGraphics(1)->getSourceRop(), 0xCC0020u);
    // An unknown source draws nothing but the operation is still set.
    copy.source = 77;
    copy.rasterOperation = 0x550009;
    // dy is still 3, so the copy would land on (0,3), a pixel the first copy did not touch and
    // which must stay black.
    copy.dx = 0;
    tables->drawSurface(1, 11, copy);
    EXPECT_EQ(pixelAt(tables->findSurface(11), 0, 3), 0xFF000000u);
    EXPECT_EQ(tables->findGraphics(1)->getSourceRop(), 0x550009u);
}

TEST_F(ObjectTables, LoadedGlyphsDrawInsideTheTextRectangle) {
    // Glyph 3: 1 x 1, top offset 1, left offset 0, advance 1, its one row lit.
    const uint8_t block[28] = {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,    0, 1, 0,
                               0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x80, 0, 0, 0};
    // Glyphs belong to the tables, not to a context, so they can be loaded before context 1
    // exists.
    tables->loadGlyphs(1, sizeof block, block);
    ASSERT_NE(tables->glyphCache().getGlyph(3), nullptr);
    tables->createGraphics(1);
    tables->createSurface(10, 8, 8, 32);
    tables->setForegroundColor(1, 0x00FFFFFF);
    tables->setBackgroundColor(1, 0);  // an opaque background paints what the surface already holds
    const int32_t glyphs[1] = {3};
    const int32_t xs[1] = {0};
    const int32_t ys[1] = {1};
    DisplayObjectTables::Text text;
    text.glyphCount = 1;
    text.glyphs = glyphs;
    text.xCount = 1;
    text.xs = xs;
    text.yCount = 1;
    text.ys = ys;
    // Inclusive edges again: columns and rows 2 to 5, the same limits as the count below uses.
    text.rectangle = DisplayRect{2, 2, 5, 5};
    tables->drawText(1, 10, text);
    int inside = 0, outside = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The new surface starts as 0xFF000000 throughout, so any other value was painted by
            // drawText.
            const bool changed = pixelAt(tables->findSurface(10), x, y) != 0xFF000000u;
            const bool in = x >= 2 && x <= 5 && y >= 2 && y <= 5;
            (in ? inside : outside) += changed ? 1 : 0;
        }
    // The glyph has one lit pixel, so one change is expected. Its position 0, 1 counts from the
    // rectangle: taken from the surface's corner, the pixel would fall outside and be counted
    // there.
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(outside, 0);
}

}  // namespace

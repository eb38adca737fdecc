/*
 * Checks a drawing context through what its calls leave behind: pixel words in an off-screen
 * surface, rectangles reported to a test session, calls recorded by a test window, or text on
 * stderr. A context draws through its current target, and a null target resolves to the screen
 * surface of the session set before it. Rectangles passed to the fill calls include their right
 * and bottom edges, while the reported dirty rectangles end one past them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RendererStandIns.h"
#include "renderer/gfxFontClientRIP.h"
#include "renderer/gfxGraphicsRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

using Strings = std::vector<std::string>;

// Counts calls that arrive through the virtual setTarget, which shows whether selectTarget passed
// a surface on or kept the current one.
class CountingContext : public gfxGraphicsRIP {
public:
    bool setTarget(AbstractgfxSurface* s) override {
        ++setTargets;
        return gfxGraphicsRIP::setTarget(s);
    }
    int setTargets = 0;
};

TEST(GraphicsContexts, NewContextDefaults) {
    gfxGraphicsRIP gc;
    EXPECT_EQ(gc.getTarget(), nullptr);
    EXPECT_EQ(gc.getForegroundColor(), 0u);
    EXPECT_EQ(gc.getBackgroundColor(), 0x00FFFFFFu);
    EXPECT_EQ(gc.getBackgroundMode(), 1);
    EXPECT_EQ(gc.getRasterMode(), 2);
    EXPECT_EQ(gc.getSourceRop(), 0xCC0020u);
    EXPECT_EQ(gc.getPattern(), nullptr);
    EXPECT_EQ(gc.getDashes(), (std::vector<uint8_t>{4, 4}));
    // The starting mask is not derived from the starting depth: setDepth(1) would make it 1.
    EXPECT_EQ(gc.getPlaneMask(), 0xFFFFFFFFu);
    EXPECT_EQ(gc.getDepth(), 1);
    EXPECT_EQ(gc.getClipCount(), 0u);

    // Opaque black fills, text on an opaque white background.
    gfxSurfaceRIP s;
    s.createSurface(3, 1, 32);
    auto* p = static_cast<uint32_t*>(s.getPixels(nullptr, nullptr));
    std::fill_n(p, 3, 0xFF123456u);
    gc.setTarget(&s);
    // With inclusive edges this fills pixel 0 alone; the text bounds below cover pixels 1 and 2.
    gc.fillRectangle(0, 0, 0, 0);
    gfxFontClientRIP font;
    // No glyph is loaded, so the text call leaves only its background inside the bounds.
    font.createCache(4);
    const RenderRect bounds{1, 0, 2, 0};
    const int64_t idx[1] = {0}, pos[1] = {0};
    gc.drawText(&font, 1, idx, 0, nullptr, 1, pos, 1, pos, &bounds);
    EXPECT_EQ(std::vector<uint32_t>(p, p + 3), (std::vector<uint32_t>{0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}));
}

TEST(GraphicsContexts, AttributesKeptForTheHost) {
    gfxGraphicsRIP gc;
    // The masks match (1 << (depth mod 32)) - 1: 8 gives 255, 32 shifts by 0 and gives 0, and 33
    // shifts by 1 and gives 1.
    const struct {
        int32_t depth;
        uint32_t mask;
    } depths[] = {{1, 1}, {8, 0xFF}, {24, 0xFFFFFF}, {32, 0}, {33, 1}};
    for (auto& d : depths) {
        gc.setDepth(d.depth);
        EXPECT_EQ(gc.getPlaneMask(), d.mask) << d.depth;
    }
    const uint8_t dashes[3] = {1, 2, 3};
    gc.setDashes(3, dashes);
    EXPECT_EQ(gc.getDashes(), (std::vector<uint8_t>{1, 2, 3}));
    gc.setDashes(0, nullptr);
    EXPECT_TRUE(gc.getDashes().empty());
    // Only the low 32 bits are kept.
    gc.setSourceRop(0x1234CC0020ull);
    EXPECT_EQ(gc.getSourceRop(), 0x34CC0020u);
}

TEST(GraphicsContexts, TargetSelection) {
    TestRenderSession session(40, 0, 0, 10, 10);
    CountingContext gc;
    gc.setSession(40);
    gc.setTarget(nullptr);
    EXPECT_EQ(gc.getTarget(), &session.screen());
    EXPECT_EQ(gc.setTargets, 1);
    // This surface is already the target, so setTarget is not called again.
    gc.selectTarget(&session.screen());
    EXPECT_EQ(gc.setTargets, 1);
    gfxSurfaceRIP off;
    gc.selectTarget(&off);
    EXPECT_EQ(gc.setTargets, 2);
    EXPECT_EQ(gc.getTarget(), &off);
}

TEST(GraphicsContexts, EmptyClipRegionRemovesClipping) {
    gfxSurfaceRIP s;
    s.createSurface(4, 1, 32);
    gfxGraphicsRIP gc;
    gc.setTarget(&s);
    gc.setForegroundColor(0x0000FF);
    // Clips to pixel 0, so pixel 1 keeps the opaque black the surface was created with.
    const RenderRect clip{0, 0, 0, 0};
    gc.SetClipRegion(1, &clip);
    gc.fillRectangle(0, 0, 3, 0);
    auto* p = static_cast<uint32_t*>(s.getPixels(nullptr, nullptr));
    EXPECT_EQ(p[1], 0xFF000000u);
    gc.SetClipRegion(0, nullptr);
    EXPECT_EQ(gc.getClipCount(), 0u);
    gc.fillRectangle(0, 0, 3, 0);
    EXPECT_EQ(std::vector<uint32_t>(p, p + 4), std::vector<uint32_t>(4, 0xFF0000FF));
}

// What each outline and line operation fills, read from the invalidations of
// the screen surface (right and bottom plus one).
TEST(GraphicsContexts, OutlinesAndLines) {
    // Lines are two pixels thick. An outline stays within its corners: from 10 to 20 the top edge
    // covers rows 10 and 11 and the right edge columns 19 and 20. A line reaches one pixel beyond
    // its end point: from 0, 0 to 5, 0 it covers columns 0 to 6 and rows 0 and 1, reported as 0,
    // 0, 7, 2. A polyline joins each point to the next, so a single point draws nothing; segments
    // take points in pairs, and the fifth point is left over.
    struct Case {
        const char* name;
        int kind;  // 0 DrawRectangles, 1 DrawPolyline, 2 DrawSegments
        std::vector<int64_t> values;
        std::vector<RenderRect> filled;
    } cases[] = {
        {"rectangles",
         0,
         {10, 10, 20, 20},
         {{10, 10, 21, 12}, {19, 10, 21, 21}, {10, 19, 21, 21}, {10, 10, 12, 21}}},
        {"polylineOnePoint", 1, {1, 1}, {}},
        {"polylineThreePoints", 1, {0, 0, 5, 0, 5, 3}, {{0, 0, 7, 2}, {5, 0, 7, 5}}},
        {"segmentsFivePoints", 2, {0, 0, 2, 0, 4, 4, 4, 6, 9, 9}, {{0, 0, 4, 2}, {4, 4, 6, 8}}},
    };
    for (const Case& c : cases) {
        // A new session for each case starts with an empty dirty list.
        TestRenderSession session(41, 0, 0, 40, 40);
        gfxGraphicsRIP gc;
        gc.setSession(41);
        gc.setTarget(nullptr);
        if (c.kind == 0) {
            const RenderRect r{c.values[0], c.values[1], c.values[2], c.values[3]};
            EXPECT_TRUE(gc.DrawRectangles(1, &r));
        } else if (c.kind == 1) {
            EXPECT_TRUE(gc.DrawPolyline(c.values.size() / 2, c.values.data()));
        } else {
            EXPECT_TRUE(gc.DrawSegments(c.values.size() / 2, c.values.data()));
        }
        ASSERT_EQ(session.dirty.size(), c.filled.size()) << c.name;
        for (size_t i = 0; i < c.filled.size(); ++i)
            EXPECT_EQ(session.dirty[i], c.filled[i]) << c.name << " " << i;
    }
}

TEST(GraphicsContexts, InvertedRectangleOnTheSeamlessScreenGoesToTheOverlay) {
    TestRenderSession session(42, 0, 0, 100, 80);
    session.seamless = true;
    const std::vector<uint32_t> before = session.store().pixels();
    {
        gfxGraphicsRIP gc;
        gc.setSession(42);
        gc.setTarget(nullptr);
        gc.setRasterMode(4);
        EXPECT_TRUE(gc.DrawRectangle(10, 20, 30, 40));
        gc.setForegroundColor(5);
        EXPECT_TRUE(gc.DrawRectangle(1, 1, 2, 2));  // shows nothing
        EXPECT_EQ(session.store().pixels(), before);
        EXPECT_TRUE(session.screenInvalidations.empty());
        // The overlay is one pixel larger than the 100 by 80 session in both directions. The frame
        // is 30 - 10 + 1 = 21 wide, and its y counts from the bottom: 80 - 1 - 40 = 39. The
        // rectangle in colour 5 adds no entry.
        EXPECT_EQ(session.overlayLog, (Strings{"create 0 0 101 81", "frame 10 39 21 21"}));

        // In copy mode the four edges are drawn into the pixels.
        gc.setRasterMode(2);
        gc.DrawRectangle(10, 20, 30, 40);
        EXPECT_EQ(session.screenInvalidations.size(), 4u);
        EXPECT_NE(session.store().pixels(), before);
    }
    // The context has gone out of scope here, and its end closed the overlay.
    EXPECT_EQ(session.overlayLog.back(), "close");

    // Not seamless: the frame is drawn.
    TestRenderSession plain(43, 0, 0, 100, 80);
    gfxGraphicsRIP gc;
    gc.setSession(43);
    gc.setTarget(nullptr);
    gc.setRasterMode(4);
    gc.DrawRectangle(10, 20, 30, 40);
    EXPECT_TRUE(plain.overlayLog.empty());
    EXPECT_EQ(plain.dirty.size(), 4u);
}

// Each of the five filled calls makes the window record showPending once, even the text call
// without font or glyphs. The line and the outline add none, so the count stays at five.
TEST(GraphicsContexts, WindowTargetsShowPendingWindowsForFilledDrawing) {
    TestRenderSession session(44, 0, 0, 50, 50);
    RecordingRenderWindow window(5, 5, 10, 10);
    gfxSurfaceRIP ws;
    ws.setSession(44);
    ws.attachWindow(&window);
    gfxSurfaceRIP mask;
    mask.createSurface(1, 1, 32);
    gfxGraphicsRIP gc;
    gc.setSession(44);
    gc.setTarget(&ws);
    const RenderRect r{0, 0, 1, 1};
    gc.fillRectangle(0, 0, 1, 1);
    gc.fillRectangles(1, &r);
    gc.drawText(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &r);
    gc.drawSurface(0, 0, 1, 1, 0, 0, 1, 1, &mask, 0, nullptr, 0);
    gc.PushPixels(&mask, r);
    EXPECT_EQ(window.calls, Strings(5, "showPending"));
    gc.DrawLine(0, 0, 3, 3);
    gc.DrawRectangle(0, 0, 3, 3);
    EXPECT_EQ(window.calls.size(), 5u);
    // Drawn at the window's place in the backing store.
    EXPECT_EQ(session.store().at(5, 5), 0xFF000000u);
}

// Run under ASan: a destroyed pattern or target must not be reached.
TEST(GraphicsContexts, ForgottenSurfacesAreNotDrawnThrough) {
    gfxSurfaceRIP target;
    target.createSurface(2, 1, 32);
    gfxGraphicsRIP gc;
    gc.setTarget(&target);
    {
        std::unique_ptr<gfxSurfaceRIP> pattern(new gfxSurfaceRIP());
        pattern->createSurface(1, 1, 32);
        gc.setPattern(pattern.get());
        // Must come before the pattern is destroyed, since the context would otherwise keep its
        // pointer. Fills then use the foreground colour.
        gc.forgetSurface(pattern.get());
    }
    EXPECT_EQ(gc.getPattern(), nullptr);
    gc.setForegroundColor(0x0000FF);
    EXPECT_TRUE(gc.fillRectangle(0, 0, 1, 0));
    EXPECT_EQ(static_cast<uint32_t*>(target.getPixels(nullptr, nullptr))[1], 0xFF0000FFu);
    gc.forgetSurface(&target);
    EXPECT_EQ(gc.getTarget(), nullptr);
    EXPECT_FALSE(gc.fillRectangle(0, 0, 1, 0));
}

// Filled drawing returns false without a target, while lines and outlines still return true.
TEST(GraphicsContexts, WithoutTargetNothingIsDrawn) {
    gfxGraphicsRIP gc;
    const RenderRect r{0, 0, 1, 1};
    EXPECT_FALSE(gc.fillRectangle(0, 0, 1, 1));
    EXPECT_FALSE(gc.fillRectangles(1, &r));
    EXPECT_FALSE(gc.drawText(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &r));
    EXPECT_FALSE(gc.drawSurface(0, 0, 1, 1, 0, 0, 1, 1, nullptr, 0, nullptr, 0));
    EXPECT_TRUE(gc.DrawLine(0, 0, 1, 1));
    EXPECT_TRUE(gc.DrawRectangles(1, &r));
}

// DrawArcs returns true and writes its message to stderr; the text is compared exactly, newline
// included.
TEST(GraphicsContexts, ArcsAreReportedAsUnsupported) {
    gfxGraphicsRIP gc;
    const int64_t arcs[6] = {0, 0, 10, 10, 0, 90};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gc.DrawArcs(1, arcs));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "drawArcs called but not supported.\n");
}

}  // namespace

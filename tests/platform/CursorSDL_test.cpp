/*
 * Checks how cursor type numbers and pixel surfaces become SDL cursors. The mapping and image
 * tests call static functions on plain data and run without SDL being initialised; surface()
 * builds their small input bitmaps. The fixture then starts SDL on its dummy driver and sends
 * cursors through the manager, which creates, sets and destroys them by number. The default cursor
 * is static state shared between tests, so the fixture releases it after each one.
 */
#include "CursorSDL.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "DCCursorManagerRIP.h"
#include "renderer/PixelArray.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

// Takes pixels in row order from the top; the vector must hold at least w * h entries.
std::unique_ptr<gfxSurfaceRIP> surface(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
    auto s = std::make_unique<gfxSurfaceRIP>();
    EXPECT_TRUE(s->createSurface(w, h, 32));
    PixelArray a;
    EXPECT_TRUE(s->getPixelArray(a));
    // The pitch counts bytes and may exceed w * 4, so each row is reached by byte arithmetic
    // before the cast back to 32-bit pixels.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a.pixels) + y * a.pitch)[x] =
                pixels[static_cast<size_t>(y * w + x)];
    return s;
}

TEST(CursorTypes, MapToSystemCursors) {
    const struct {
        int32_t type;
        int system;
    } cases[] = {
        {1, SDL_SYSTEM_CURSOR_ARROW},     {2, SDL_SYSTEM_CURSOR_IBEAM},    {3, SDL_SYSTEM_CURSOR_WAIT},
        {4, SDL_SYSTEM_CURSOR_CROSSHAIR}, {5, SDL_SYSTEM_CURSOR_ARROW},    {6, SDL_SYSTEM_CURSOR_SIZENWSE},
        {7, SDL_SYSTEM_CURSOR_SIZENESW},  {8, SDL_SYSTEM_CURSOR_SIZEWE},   {9, SDL_SYSTEM_CURSOR_SIZENS},
        {10, SDL_SYSTEM_CURSOR_ARROW},    {11, SDL_SYSTEM_CURSOR_SIZEALL}, {12, SDL_SYSTEM_CURSOR_ARROW},
        {0, SDL_SYSTEM_CURSOR_ARROW},     {-3, SDL_SYSTEM_CURSOR_ARROW},   {99, SDL_SYSTEM_CURSOR_ARROW},
    };
    // The numbers SDL gives these shapes are what the host's table names.
    EXPECT_EQ(SDL_SYSTEM_CURSOR_SIZENWSE, 5);
    EXPECT_EQ(SDL_SYSTEM_CURSOR_SIZEALL, 9);
    for (const auto& c : cases) EXPECT_EQ(CursorSDL::systemCursorFor(c.type), c.system) << c.type;
}

TEST(CursorImage, ColourSurfaceWithMask) {
    // Mask 1 x 2 is smaller than the colour surface 2 x 2: the pixels it
    // does not hold are transparent.
    auto mask = surface(1, 2, {0x000000, 0xFF000001});
    // Only the top left pixel survives: its mask value is 0, so the colour comes out with alpha
    // forced to 0xFF. Below it the mask's low bit is set, which clears the pixel.
    auto colour = surface(2, 2, {0x00112233, 0x80445566, 0x00778899, 0x00AABBCC});
    CursorSDL::Image image;
    ASSERT_TRUE(CursorSDL::buildShapedImage(mask.get(), colour.get(), image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0xFF112233, 0, 0, 0}));
}

TEST(CursorImage, AndAndXorMasks) {
    // 4 x 2: the AND row on top, the XOR row below.
    auto mask = surface(4, 2,
                        {0xFFFFFF, 0x000001, 0x000000, 0xFF000000,  //
                         0x000100, 0x000000, 0x123456, 0x00ABCDEF});
    CursorSDL::Image image;
    // Without a colour surface the mask is read as two stacked halves, so height 2 gives an image
    // of height 1.
    ASSERT_TRUE(CursorSDL::buildShapedImage(mask.get(), nullptr, image));
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 1);
    // set/set: opaque black; set/clear: transparent; clear (only the top
    // byte counts for nothing): the XOR colour, opaque.
    EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0xFF000000, 0, 0xFF123456, 0xFFABCDEF}));
}

TEST(CursorImage, MaskOnly32x64GivesA32x32Image) {
    auto mask = surface(32, 64, std::vector<uint32_t>(32 * 64, 0));
    CursorSDL::Image image;
    ASSERT_TRUE(CursorSDL::buildShapedImage(mask.get(), nullptr, image));
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.pixels.size(), 32u * 32u);
    // With neither surface there is nothing to build from, and the call reports failure.
    EXPECT_FALSE(CursorSDL::buildShapedImage(nullptr, nullptr, image));
}

class CursorSDLDummy : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // Must come before SDL_Quit, which tears down the cursors SDL still holds.
        CursorSDL::releaseDefaultCursor();
        SDL_Quit();
    }
};

TEST_F(CursorSDLDummy, EveryTypeCreatesAndActivatesThroughTheManager) {
    DCCursorManagerRIP manager(1, std::make_unique<CursorFactory<CursorSDL>>());
    auto mask = surface(8, 16, std::vector<uint32_t>(8 * 16, 0xFFFFFF));
    // The number is also the key each cursor is stored under, so no round replaces an earlier one.
    // 42 comes last and is therefore the current cursor when it is destroyed below.
    for (int32_t type : {1, 2, 3, 4, 6, 7, 8, 9, 11, 14, 15, 42}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(manager.tryCreateCursor(type, mask.get(), nullptr, 2, 3, type));
        EXPECT_TRUE(manager.trySetCursor(type));
        EXPECT_EQ(CursorSDL::getDefaultCursor(),
                  static_cast<CursorSDL*>(manager.getCurrentCursor())->getHandle());
    }
    // Destroying the cursor the views show leaves them an arrow, not a freed handle.
    EXPECT_TRUE(manager.tryDestroyCursor(42));
    // The remaining cursors still go cleanly after the current one was removed.
    EXPECT_TRUE(manager.destroyAll());
}

}  // namespace

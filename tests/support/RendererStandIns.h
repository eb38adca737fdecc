/*
 * Gives renderer tests an in-memory session, window, overlay and pixel store, whose effects can be
 * read back as plain data. The renderer calls the overridden methods; these either answer from
 * fixed fields or append to a public log or rectangle list that the test then inspects. A session
 * owns its store and screen surface, while its overlays belong to the caller and only borrow the
 * session's log.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/RenderBackingStore.h"
#include "renderer/RenderOverlay.h"
#include "renderer/RenderRect.h"
#include "renderer/RenderSession.h"
#include "renderer/RenderWindow.h"
#include "renderer/gfxSurfaceRIP.h"

// A backing store that is a plain pixel array.
class MemoryBackingStore : public RenderBackingStore {
public:
    // The width is widened first, so the pixel count is computed in size_t rather than in 32 bits.
    MemoryBackingStore(int32_t width, int32_t height, uint32_t fill = 0xFF000000)
        : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, fill) {}
    uint32_t* getPixels() override { return pixels_.data(); }
    int32_t getWidth() override { return width_; }
    int32_t getHeight() override { return height_; }
    // Pixels lie row by row without padding: in a store 4 wide, (1, 2) reads index 2 * 4 + 1 = 9.
    // The index is not checked, so x and y must lie inside the store.
    uint32_t at(int64_t x, int64_t y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    std::vector<uint32_t>& pixels() { return pixels_; }

private:
    int32_t width_, height_;
    std::vector<uint32_t> pixels_;
};

// A window that records what the renderer asks of it.
class RecordingRenderWindow : public RenderWindow {
public:
    RecordingRenderWindow(int32_t x, int32_t y, int32_t w, int32_t h) : x_(x), y_(y), w_(w), h_(h) {}
    // A surface still attached at this point is called, so it must outlive the window or be
    // cleared through setAttachedSurface(nullptr) first.
    ~RecordingRenderWindow() override {
        if (surface_) surface_->detachWindow(this);
    }
    int32_t getX() override { return x_; }
    int32_t getY() override { return y_; }
    int32_t getWidth() override { return w_; }
    int32_t getHeight() override { return h_; }
    void setAttachedSurface(AbstractgfxSurface* s) override { surface_ = s; }
    AbstractgfxSurface* getAttachedSurface() override { return surface_; }
    // std::to_string takes the flag as a number, so 3 is logged as "onSurfaceFlag 3" and not as a
    // character.
    void onSurfaceFlag(uint8_t flag) override { calls.push_back("onSurfaceFlag " + std::to_string(flag)); }
    void invalidate(int64_t l, int64_t t, int64_t r, int64_t b) override {
        calls.push_back("invalidate " + std::to_string(l) + " " + std::to_string(t) + " " +
                        std::to_string(r) + " " + std::to_string(b));
    }
    void showPending() override { calls.push_back("showPending"); }

    std::vector<std::string> calls;

private:
    int32_t x_, y_, w_, h_;
    AbstractgfxSurface* surface_ = nullptr;
};

// Logs into a vector owned by its creator. The vector must outlive the overlay, because the
// destructor still adds the "close" line.
class RecordingOverlay : public RenderOverlay {
public:
    explicit RecordingOverlay(std::vector<std::string>* log) : log_(log) {}
    ~RecordingOverlay() override { log_->push_back("close"); }
    void showOverlayFrame(int64_t x, int64_t y, int64_t w, int64_t h) override {
        log_->push_back("frame " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                        " " + std::to_string(h));
    }

private:
    std::vector<std::string>* log_;
};

// One session's display state as the renderer sees it, registered under its id
// for the stand-in's lifetime, with a plain backing store and a screen surface.
class TestRenderSession : public RenderSession {
public:
    TestRenderSession(int32_t sessionId, int64_t left, int64_t top, int32_t width, int32_t height);
    ~TestRenderSession() override;

    RenderBackingStore* getBackingStore() override { return store_.get(); }
    AbstractgfxSurface* getScreenSurface() override { return screen_.get(); }
    // The right and bottom edges are exclusive: left 100 and width 640 give right 740. The sums
    // are made in 64 bits because the origin is 64-bit.
    void getDisplayBounds(int64_t& l, int64_t& t, int64_t& r, int64_t& b) override {
        l = left_;
        t = top_;
        r = left_ + width_;
        b = top_ + height_;
    }
    bool isSeamless() override { return seamless; }
    void mergeDirtyRect(int64_t l, int64_t t, int64_t r, int64_t b) override {
        dirty.push_back({l, t, r, b});
    }
    void invalidateScreenRect(int64_t l, int64_t t, int64_t r, int64_t b) override {
        screenInvalidations.push_back({l, t, r, b});
    }
    void getSmallUpdateMode(bool& on, int32_t& threshold) override {
        on = smallUpdate;
        threshold = smallThreshold;
    }
    std::unique_ptr<RenderOverlay> createOverlayWindow(int64_t l, int64_t t, int64_t w, int64_t h) override;

    MemoryBackingStore& store() { return *store_; }
    gfxSurfaceRIP& screen() { return *screen_; }

    // Tests may change these three settings between calls; the getters read them afresh each time.
    bool seamless = false;
    bool smallUpdate = false;
    int32_t smallThreshold = 5;
    std::vector<RenderRect> dirty;  // right and bottom exclusive
    std::vector<RenderRect> screenInvalidations;
    // Shared by the session's "create" lines and its overlays' "frame" and "close" lines, so their
    // relative order is kept.
    std::vector<std::string> overlayLog;

private:
    int32_t id_;
    int64_t left_, top_;
    int32_t width_, height_;
    std::unique_ptr<MemoryBackingStore> store_;
    std::unique_ptr<gfxSurfaceRIP> screen_;
};

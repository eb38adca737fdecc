/*
 * Stands in for a window with no display behind it: geometry comes from the four constructor
 * values, and the other calls are accepted without effect, except that invalidate adds to a public
 * list. A test places the window, runs the code that repaints, and then reads that list.
 */
#pragma once

// Header-only: a top-level window with fixed bounds that records the
// rectangles it is asked to repaint.

#include <cstdint>
#include <vector>

#include "AbstractWindow.h"

namespace zvtest {

class PlacedTestWindow : public AbstractWindow {
public:
    PlacedTestWindow(int32_t x, int32_t y, int32_t w, int32_t h) : x_(x), y_(y), w_(w), h_(h) {}
    int32_t getX() override { return x_; }
    int32_t getY() override { return y_; }
    int32_t getWidth() override { return w_; }
    int32_t getHeight() override { return h_; }
    void setAttachedSurface(AbstractgfxSurface*) override {}
    // Null even after setAttachedSurface, which keeps nothing.
    AbstractgfxSurface* getAttachedSurface() override { return nullptr; }
    void onSurfaceFlag(uint8_t) override {}
    void invalidate(int64_t l, int64_t t, int64_t r, int64_t b) override {
        // One entry per call, in argument order, neither clipped nor merged: two calls with 0, 0,
        // 10, 5 give two equal entries.
        invalidated.push_back({l, t, r, b});
    }
    void showPending() override {}
    void setSession(int32_t) override {}
    void create(int64_t, AbstractWindow*, DisplayClient*, int32_t, int32_t) override {}
    // Ignored, so the getters keep answering the constructor's values after a move or resize.
    void setBounds(int64_t, int64_t, int64_t, int64_t) override {}
    void setStyle(int32_t, int32_t) override {}
    void show(bool, bool) override {}
    void setFocus() override {}
    void setOwner(AbstractWindow*) override {}
    void setTitle(const wchar_t*, int32_t) override {}
    void setIcon(AbstractgfxSurface*, AbstractgfxSurface*) override {}
    void setMinimized(int32_t) override {}
    void setRectangles(int32_t, const DisplayRect*) override {}
    void findMenuItem(int32_t, int32_t) override {}
    void enableMenuItem(int32_t, int32_t) override {}
    void removeMenuItem(int32_t, int32_t) override {}
    void insertMenuItem(int32_t, bool, const DisplayObjectTables::MenuItemRecord&, bool) override {}
    void checkMenuItem(int32_t, int32_t) override {}

    // Grows in call order and is not cleared by the class; a test interested in one step clears it
    // first.
    std::vector<std::vector<int64_t>> invalidated;

private:
    int32_t x_, y_, w_, h_;
};

}  // namespace zvtest

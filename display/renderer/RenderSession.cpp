/*
 * Answers the four desktop queries from a fresh getDisplayBounds call each; edges 100 and 1920
 * give a width of 1820, without the extra 1 that RenderRect::width adds.
 */
#include "renderer/RenderSession.h"

int64_t RenderSession::getDesktopLeft() {
    int64_t l = 0, t = 0, r = 0, b = 0;
    getDisplayBounds(l, t, r, b);
    return l;
}

int64_t RenderSession::getDesktopTop() {
    int64_t l = 0, t = 0, r = 0, b = 0;
    getDisplayBounds(l, t, r, b);
    return t;
}

int64_t RenderSession::getDesktopWidth() {
    int64_t l = 0, t = 0, r = 0, b = 0;
    getDisplayBounds(l, t, r, b);
    return r - l;
}

int64_t RenderSession::getDesktopHeight() {
    int64_t l = 0, t = 0, r = 0, b = 0;
    getDisplayBounds(l, t, r, b);
    return b - t;
}

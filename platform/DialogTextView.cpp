/*
 * Shows wrapped text with a pixel scroll offset. draw stores the height that wrappedText returns,
 * and wheel uses it to limit scrolling, so nothing scrolls before the first draw.
 */
#include "DialogTextView.h"

#include <SDL_ttf.h>

#include <algorithm>

#include "DialogFonts.h"

DialogTextView::DialogTextView(const DialogRect& frame, const std::string& text)
    : DialogControl(frame), text_(text) {}

void DialogTextView::setText(const std::string& text) {
    text_ = text;
    scroll_ = 0;
    changed();
}

void DialogTextView::setFont(const std::string& family, int pointSize) {
    family_ = family;
    pointSize_ = pointSize;
    changed();
}

void DialogTextView::draw(DialogPainter& painter) {
    SDL_Rect r = pixelRect();
    if (drawsBackground_) {
        painter.fill(r, DialogPainter::kField);
        painter.frame(r, DialogPainter::kBorder);
        r = SDL_Rect{r.x + 3, r.y + 2, r.w - 6, r.h - 4};
    }
    contentHeight_ = painter.wrappedText(DialogFonts::get(family_, pointSize_), text_, r, color_, scroll_);
}

bool DialogTextView::wheel(int dy) {
    TTF_Font* font = DialogFonts::get(family_, pointSize_);
    int line = font != nullptr ? TTF_FontLineSkip(font) : 16;
    int maxScroll = std::max(0, contentHeight_ - pixelRect().h);
    // A positive dy scrolls back. With a content height of 300, a frame of 100 and a line of 16,
    // offset 190 and dy -1 give 206, clamped to 200.
    int next = std::clamp(scroll_ - dy * line, 0, maxScroll);
    if (next != scroll_) {
        scroll_ = next;
        changed();
    }
    return true;
}

/*
 * Draws shapes, text and images through one SDL renderer. Text is rendered to a surface by
 * SDL_ttf, then blit() uploads it as a temporary texture and copies the part inside the clip
 * rectangle. Textures are made and destroyed within each call, so nothing is cached between draws.
 */
#include "DialogPainter.h"

#include <SDL_ttf.h>

#include <algorithm>

const DialogColor DialogPainter::kBackground{236, 236, 236, 255};
const DialogColor DialogPainter::kText{20, 20, 20, 255};
const DialogColor DialogPainter::kDisabledText{150, 150, 150, 255};
const DialogColor DialogPainter::kBorder{160, 160, 160, 255};
const DialogColor DialogPainter::kControl{250, 250, 250, 255};
const DialogColor DialogPainter::kSelection{60, 120, 215, 255};
const DialogColor DialogPainter::kField{255, 255, 255, 255};

namespace {

void setColor(SDL_Renderer* r, DialogColor c) { SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a); }

// Draws the surface at (x, y), clipped to clip.
void blit(SDL_Renderer* r, SDL_Surface* s, int x, int y, const SDL_Rect& clip) {
    // Takes over the surface and frees it, so callers must not use it afterwards.
    if (s == nullptr) return;
    SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
    if (t != nullptr) {
        SDL_Rect dst{x, y, s->w, s->h};
        SDL_Rect visible;
        if (SDL_IntersectRect(&dst, &clip, &visible)) {
            // The source is the visible part moved into the surface's own coordinates: with y at
            // -20 and a clip from 0 to 40, it starts at row 20 and is 40 high.
            SDL_Rect src{visible.x - x, visible.y - y, visible.w, visible.h};
            SDL_RenderCopy(r, t, &src, &visible);
        }
        SDL_DestroyTexture(t);
    }
    SDL_FreeSurface(s);
}

}  // namespace

void DialogPainter::fill(const SDL_Rect& rect, DialogColor color) {
    setColor(renderer_, color);
    SDL_RenderFillRect(renderer_, &rect);
}

void DialogPainter::frame(const SDL_Rect& rect, DialogColor color) {
    setColor(renderer_, color);
    SDL_RenderDrawRect(renderer_, &rect);
}

void DialogPainter::text(TTF_Font* font, const std::string& utf8, const SDL_Rect& rect, DialogColor color,
                         Align align) {
    if (font == nullptr || utf8.empty()) return;
    SDL_Color c{color.r, color.g, color.b, color.a};
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, utf8.c_str(), c);
    if (s == nullptr) return;
    int x = rect.x;
    if (align == Align::Center) x = rect.x + (rect.w - s->w) / 2;
    if (align == Align::Right) x = rect.x + rect.w - s->w;
    int y = rect.y + (rect.h - s->h) / 2;
    // Text wider than the rectangle would start left of it when centred or right-aligned. Clamping
    // keeps its beginning visible and cuts the end: 140 pixels centred in 100 at x 10 gives -10,
    // raised to 10.
    blit(renderer_, s, std::max(x, rect.x), y, rect);
}

int DialogPainter::wrappedText(TTF_Font* font, const std::string& utf8, const SDL_Rect& rect,
                               DialogColor color, int scroll) {
    if (font == nullptr || utf8.empty() || rect.w <= 0) return 0;
    SDL_Color c{color.r, color.g, color.b, color.a};
    SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(font, utf8.c_str(), c, static_cast<Uint32>(rect.w));
    if (s == nullptr) return 0;
    // Read before blit() frees the surface. It is the full height, not the visible part, so a
    // caller can work out how far to scroll.
    int height = s->h;
    blit(renderer_, s, rect.x, rect.y - scroll, rect);
    return height;
}

void DialogPainter::image(SDL_Surface* surface, const SDL_Rect& rect) {
    if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
    // The smaller ratio makes both sides fit: 200 by 100 in a 50 by 50 rectangle scales by 0.25 to
    // 50 by 25, placed 12 pixels down. Small images are enlarged the same way. The surface stays
    // the caller's.
    double scale =
        std::min(static_cast<double>(rect.w) / surface->w, static_cast<double>(rect.h) / surface->h);
    int w = static_cast<int>(surface->w * scale);
    int h = static_cast<int>(surface->h * scale);
    SDL_Rect dst{rect.x + (rect.w - w) / 2, rect.y + (rect.h - h) / 2, w, h};
    SDL_Texture* t = SDL_CreateTextureFromSurface(renderer_, surface);
    if (t == nullptr) return;
    SDL_RenderCopy(renderer_, t, nullptr, &dst);
    SDL_DestroyTexture(t);
}

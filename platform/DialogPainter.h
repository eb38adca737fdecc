#pragma once

#include <SDL.h>

#include <string>

#include "DialogRect.h"

typedef struct _TTF_Font TTF_Font;

// Draws into one dialog window's renderer, in pixels.
class DialogPainter {
public:
    enum class Align { Left, Center, Right };

    explicit DialogPainter(SDL_Renderer* renderer) : renderer_(renderer) {}

    void fill(const SDL_Rect& rect, DialogColor color);
    void frame(const SDL_Rect& rect, DialogColor color);
    // One line of UTF-8 text, vertically centred in rect and clipped to it.
    void text(TTF_Font* font, const std::string& utf8, const SDL_Rect& rect, DialogColor color, Align align);
    // Text wrapped at the rect's width, from its top, moved up by scroll pixels.
    // Answers the height of the whole text.
    int wrappedText(TTF_Font* font, const std::string& utf8, const SDL_Rect& rect, DialogColor color,
                    int scroll);
    // The surface scaled to fit rect, keeping its proportions.
    void image(SDL_Surface* surface, const SDL_Rect& rect);

    SDL_Renderer* renderer() const { return renderer_; }

    static const DialogColor kBackground;
    static const DialogColor kText;
    static const DialogColor kDisabledText;
    static const DialogColor kBorder;
    static const DialogColor kControl;
    static const DialogColor kSelection;
    static const DialogColor kField;

private:
    SDL_Renderer* renderer_;
};

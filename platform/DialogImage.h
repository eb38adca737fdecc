#pragma once

#include <SDL.h>

#include "DialogControl.h"

// An image scaled to fit its frame, keeping its proportions.
class DialogImage : public DialogControl {
public:
    explicit DialogImage(const DialogRect& frame) : DialogControl(frame) {}
    ~DialogImage() override;

    // Takes the surface (freed with the control or the next image).
    void setSurface(SDL_Surface* surface);
    SDL_Surface* surface() const { return surface_; }

    // The client's own icon, drawn by the kit.
    static SDL_Surface* createApplicationIcon(int size);

    void draw(DialogPainter& painter) override;

private:
    SDL_Surface* surface_ = nullptr;
};

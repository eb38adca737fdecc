/*
 * Translates a box description into SDL's structures, shows the box and hands back the picked
 * button's id. On failure the answer is left untouched and error is never empty.
 */
#include "MessageBoxSDL.h"

#include <SDL.h>

#include <vector>

#include "UiRequests.h"

bool MessageBoxSDL::show(const MessageBoxSpec& box, int32_t& answer, std::string& error) {
    std::vector<SDL_MessageBoxButtonData> buttons;
    buttons.reserve(box.buttons.size());
    for (const MessageBoxButton& b : box.buttons) {
        SDL_MessageBoxButtonData d;
        SDL_zero(d);
        d.flags = b.returnKeyDefault ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
        d.buttonid = b.id;
        // Only the pointer is stored, so box must stay unchanged until SDL_ShowMessageBox returns.
        d.text = b.text.c_str();
        buttons.push_back(d);
    }
    SDL_MessageBoxData data;
    SDL_zero(data);
    data.flags = SDL_MESSAGEBOX_WARNING;
    data.window = nullptr;
    data.title = box.title.c_str();
    data.message = box.message.c_str();
    data.numbuttons = static_cast<int>(buttons.size());
    data.buttons = buttons.data();
    data.colorScheme = nullptr;
    // Closing the box without picking a button can leave -1 as the answer, still with a true
    // result.
    int id = -1;
    if (SDL_ShowMessageBox(&data, &id) != 0) {
        error = SDL_GetError();
        if (error.empty()) error = "SDL could not show the box";
        return false;
    }
    answer = id;
    return true;
}

#pragma once

#include <cstdint>
#include <string>

struct MessageBoxSpec;

// Modal warning boxes through SDL_ShowMessageBox.
class MessageBoxSDL {
public:
    // Stores the chosen button's id (-1 when closed without one); false with
    // SDL's error when the box could not be shown.
    static bool show(const MessageBoxSpec& box, int32_t& answer, std::string& error);
};

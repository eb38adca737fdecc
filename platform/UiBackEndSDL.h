#pragma once

#include <SDL.h>

#include "MainThreadHandOverSDL.h"
#include "UiBackEnd.h"

// The program's windowing back end: SDL's event queue, SDL message boxes,
// SDL windows, and the dialog kit for the client's own dialogs. Channel
// events travel on the first private event number.
class UiBackEndSDL : public UiBackEnd {
public:
    UiBackEndSDL();
    ~UiBackEndSDL() override;

    // Also installs the channel hand-over on the first number.
    bool registerEvents(uint32_t count, uint32_t& base, std::string& error) override;
    bool postEvent(uint32_t type, int32_t code, void* data1, void* data2) override;
    bool postQuit() override;
    bool waitEvent(MainLoopEvent& event, std::string& error) override;
    bool filterEvent(const MainLoopEvent& event) override;
    void shutdown() override;
    bool showMessageBox(const MessageBoxSpec& box, int32_t& answer, std::string& error) override;
    void* createWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags) override;
    std::unique_ptr<ReconnectBoxView> createReconnectBox(const std::string& title,
                                                         const std::string& text) override;

    // Fills event from an SDL event (kept by the caller while event is used).
    static void translate(const SDL_Event& sdl, MainLoopEvent& event);

private:
    MainThreadHandOverSDL handOver_;
    bool handOverInstalled_ = false;
    SDL_Event current_;
};

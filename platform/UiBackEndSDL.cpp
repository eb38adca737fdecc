/*
 * Feeds the main loop from SDL's event queue and forwards dialogs, message boxes and window
 * creation to their SDL classes. waitEvent keeps the raw SDL event in a member and hands out a
 * translated one that points back to it; filterEvent follows that pointer to offer the event to
 * the dialogs first.
 */
#include "UiBackEndSDL.h"

#include "DialogFonts.h"
#include "DialogWindow.h"
#include "MessageBoxSDL.h"
#include "ReconnectBoxViewSDL.h"

UiBackEndSDL::UiBackEndSDL() { SDL_zero(current_); }

UiBackEndSDL::~UiBackEndSDL() {
    // Another hand-over may have been installed since; only our own is removed, as its pointer
    // would dangle once this object is gone.
    if (handOverInstalled_ && CS_MainThreadHandOver::get() == &handOver_)
        CS_MainThreadHandOver::install(nullptr);
}

bool UiBackEndSDL::registerEvents(uint32_t count, uint32_t& base, std::string& error) {
    Uint32 first = SDL_RegisterEvents(static_cast<int>(count));
    if (first == static_cast<Uint32>(-1)) {
        error = SDL_GetError();
        if (error.empty()) error = "SDL has no private event numbers left";
        return false;
    }
    base = first;
    // The event number is set before the hand-over is installed, so whoever finds the hand-over
    // can already post with it.
    MainThreadHandOverSDL::setChannelEventType(first);
    CS_MainThreadHandOver::install(&handOver_);
    handOverInstalled_ = true;
    return true;
}

bool UiBackEndSDL::postEvent(uint32_t type, int32_t code, void* data1, void* data2) {
    SDL_Event e;
    SDL_zero(e);
    e.type = type;
    e.user.type = type;
    e.user.code = code;
    e.user.data1 = data1;
    e.user.data2 = data2;
    // SDL returns 1 for a queued event, 0 for a filtered one and a negative value on failure; the
    // last two both give false.
    return SDL_PushEvent(&e) == 1;
}

bool UiBackEndSDL::postQuit() {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    return SDL_PushEvent(&e) == 1;
}

void UiBackEndSDL::translate(const SDL_Event& sdl, MainLoopEvent& event) {
    event = MainLoopEvent();
    event.type = sdl.type;
    // The user fields of SDL's event union hold meaningful data only in this range; other types
    // keep the defaults.
    if (sdl.type >= SDL_USEREVENT && sdl.type < SDL_LASTEVENT) {
        event.code = sdl.user.code;
        event.data1 = sdl.user.data1;
        event.data2 = sdl.user.data2;
    }
    // No copy is made: after waitEvent this points at current_, which the next wait overwrites.
    event.native = &sdl;
}

bool UiBackEndSDL::waitEvent(MainLoopEvent& event, std::string& error) {
    if (SDL_WaitEvent(&current_) == 0) {
        error = SDL_GetError();
        return false;
    }
    translate(current_, event);
    return true;
}

bool UiBackEndSDL::filterEvent(const MainLoopEvent& event) {
    return event.native != nullptr && DialogWindow::dispatchEvent(*event.native);
}

void UiBackEndSDL::shutdown() {
    // Dialog windows and fonts are SDL resources, so they are released before SDL_Quit.
    DialogWindow::releaseAll();
    DialogFonts::closeAll();
    SDL_Quit();
}

bool UiBackEndSDL::showMessageBox(const MessageBoxSpec& box, int32_t& answer, std::string& error) {
    return MessageBoxSDL::show(box, answer, error);
}

void* UiBackEndSDL::createWindow(const std::string& title, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint32_t flags) {
    return SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
}

std::unique_ptr<ReconnectBoxView> UiBackEndSDL::createReconnectBox(const std::string& title,
                                                                   const std::string& text) {
    return ReconnectBoxViewSDL::create(title, text);
}

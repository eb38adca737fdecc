#include "ClientProgram.h"

#include <SDL.h>
#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdio>

#include "ClientSessionMap.h"
#include "CupsPrinterSource.h"
#include "DisplayPlatformSDL.h"
#include "MainLoop.h"
#include "PrinterSourceRegistry.h"
#include "SessionDisplayInformationSDL.h"
#include "SessionDisplayState.h"
#include "UiBackEndSDL.h"
#include "ZV_ApplicationDelegate.h"
#include "gfxBackingStoreMAC.h"

void ClientProgram::configureLocale() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || (strcasecmp(codeset, "UTF-8") != 0 && strcasecmp(codeset, "utf8") != 0)) {
        std::setlocale(LC_ALL, "C.UTF-8");
    }
}

int ClientProgram::run(int argc, char** argv) {
    configureLocale();
    // Closing the reconnect box or a dialog must not end the program; only
    // the session and the host-address dialog end it.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The first click on a host window also reaches the host.
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fputs(SDL_GetError(), stderr);
        // Without events the start event could never arrive and the loop
        // would wait for ever; with them the session still runs (its boxes
        // answer as boxes that could not be shown).
        SDL_InitSubSystem(SDL_INIT_EVENTS);
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) std::fputs(SDL_GetError(), stderr);

    UiBackEndSDL ui;
    UiBackEnd* previous = UiBackEnd::install(&ui);
    static SessionDisplayInformationSDL displays;
    SessionDisplayInformation::install(&displays);
    static CupsPrinterSource printers;
    PrinterSourceRegistry::install(&printers);
    if (!MainLoop::registerEvents(ui)) {
        UiBackEnd::install(previous);
        SDL_Quit();
        return 1;
    }
    DisplayPlatformSDL display;
    DisplayPlatform* previousDisplay = DisplayPlatform::install(&display);
    SessionDisplayState::BackingStoreFactory previousStore =
        SessionDisplayState::setBackingStoreFactory(&DisplayPlatformSDL::createBackingStore);
    // Only the window the session component made; never a number from outside.
    gfxBackingStoreMAC::setDesktopWindowSource(
        [](int32_t session) { return static_cast<SDL_Window*>(getClientSessionWindow(session)); });
    createApplicationDelegate(argc, argv);
    int rc = MainLoop::run(ui, argc, argv);
    gfxBackingStoreMAC::setDesktopWindowSource(nullptr);
    SessionDisplayState::setBackingStoreFactory(previousStore);
    DisplayPlatform::install(previousDisplay);
    UiBackEnd::install(previous);
    return rc;
}

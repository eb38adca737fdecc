/*
 * Connects the main loop and the display code to their SDL and session implementations in one
 * pass. The loop receives pointers to shared instances and calls them through its handler
 * interfaces, while the class tables and the display's information and session access are
 * installed beside it.
 */
#include "ClientSessionHandlers.h"

#include "ClientClassTableLinux.h"
#include "ClientSessionDisplayAccess.h"
#include "ConnectionDialogSDL.h"
#include "DisplayInformation.h"
#include "DisplayInformationSDL.h"
#include "DisplayObjectTablesRIP.h"
#include "InputTranslatorSDL.h"
#include "MainLoop.h"
#include "ScreenObserverSDL.h"
#include "SecurityAlertSDL.h"
#include "SessionThreadLauncher.h"
#include "WindowAccessSDL.h"
#include "WindowViewsSDL.h"
#include "browser/BrowserComponentClientDL.h"

void ClientSessionHandlers::install() {
    MainLoop::setSessionThreadStarter(&SessionThreadLauncher::instance());
    MainLoop::setConnectionDialogHandler(&ConnectionDialogSDL::instance());
    MainLoop::setSecurityAlertHandler(&SecurityAlertSDL::instance());
    MainLoop::setInputHandler(&InputTranslatorSDL::instance());
    // The input translator needs its window access before the running loop hands it input.
    InputTranslatorSDL::instance().setWindowAccess(&WindowAccessSDL::instance());
    MainLoop::setScreenChangeHandler(&ScreenObserverSDL::instance());
    MainLoop::setRedrawHandler(&WindowViewsSDL::instance());
    ClientClassTableLinux::install();
    BrowserComponentClientDL::install();
    // Static, so the pointer given to install stays valid after this function returns.
    static DisplayInformationSDL displayInformation;
    DisplayInformation::install(&displayInformation);
    DisplayObjectTablesRIP::install();
    DisplaySessionAccess::install(&ClientSessionDisplayAccess::instance());
}

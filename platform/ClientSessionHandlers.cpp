#include "ClientSessionHandlers.h"

#include "ConnectionDialogSDL.h"
#include "MainLoop.h"
#include "SessionThreadLauncher.h"

void ClientSessionHandlers::install() {
    MainLoop::setSessionThreadStarter(&SessionThreadLauncher::instance());
    MainLoop::setConnectionDialogHandler(&ConnectionDialogSDL::instance());
}

/*
 * Defines the handler interfaces' virtual destructors out of line, giving each class one home for
 * its virtual table.
 */
#include "MainLoopHandlers.h"

SessionThreadStarter::~SessionThreadStarter() = default;
ConnectionDialogHandler::~ConnectionDialogHandler() = default;
SecurityAlertHandler::~SecurityAlertHandler() = default;
InputHandler::~InputHandler() = default;
ScreenChangeHandler::~ScreenChangeHandler() = default;
RedrawHandler::~RedrawHandler() = default;

/*
 * Ties each class name to a register and an unregister function and hands the table to
 * ClientClassTable. The small wrappers give every entry the same signature, whatever the functions
 * they call return. No count is passed with the table, so its all-null last entry must stay last.
 */
#include "ClientClassTableLinux.h"

#include "Audio2ClientRegistration.h"
#include "ClientStartup.h"
#include "DesktopPasteboardLinux.h"
#include "DisplayClientInstantiator.h"
#include "PrintClientRegistrationLinux.h"
#include "clipboard/ClipboardInstantiator.h"
#include "drives/FileIOClient.h"
#include "printing/ZePrintClientClass.h"

namespace {

void registerDisplay() { registerDisplayClientClass(); }
void unregisterDisplay() { unregisterDisplayClientClass(); }
void registerClipboard() {
    // The desktop clipboard goes in before the class is registered, so it is in place for clients
    // created afterwards.
    installDesktopClipboard();
    registerClipboardClientClass();
}
// Undoes only the registration; the desktop clipboard stays installed.
void unregisterClipboard() { unregisterClipboardClientClass(); }
void registerAudio() { registerAudio2ClientClass(); }
void unregisterAudio() { unregisterAudio2ClientClass(); }
void registerDrives() { registerFileIOClientClass(); }
void unregisterDrives() { unregisterFileIOClientClass(); }
void registerPrinting() { registerPrintClientClass(); }
void unregisterPrinting() { unregisterPrintClientClass(); }

// In the order the client registers them: display, clipboard, audio, client drives, printing.
const ClientClassRegistrar kRegistrars[] = {
    {L"Veltrane::TQP::DisplayClient", &registerDisplay, &unregisterDisplay},
    {L"Veltrane::TQP::ClipboardClient", &registerClipboard, &unregisterClipboard},
    {L"Veltrane::TQP::Audio2Client", &registerAudio, &unregisterAudio},
    {L"Veltrane::TQP::FileIOClient", &registerDrives, &unregisterDrives},
    {L"Veltrane::TQP::PrintClient", &registerPrinting, &unregisterPrinting},
    {nullptr, nullptr, nullptr},  // end of the table
};

}  // namespace

// The table has static storage, so its address stays valid after this call.
void ClientClassTableLinux::install() { ClientClassTable::install(kRegistrars); }

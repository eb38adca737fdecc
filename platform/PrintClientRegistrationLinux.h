#pragma once

#include "printing/PrintBackEnd.h"

// The desktop back end of the printing component: lpr and xdg-open through
// posix_spawnp, printers and PDF jobs through CUPS.
PrintBackEnd makeLinuxPrintBackEnd();

// Registers "Veltrane::TQP::PrintClient" over the desktop back end (see
// registerPrintClientClass(const PrintBackEnd&)); called once at start-up.
bool registerPrintClientClass();

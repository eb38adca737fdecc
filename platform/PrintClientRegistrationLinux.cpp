/*
 * Fills a print back end with newly made command, printer and submitter objects and passes it on
 * for registration.
 */
#include "PrintClientRegistrationLinux.h"

#include <memory>

#include "CupsPdfSubmitter.h"
#include "CupsPrinterSource.h"
#include "PosixCommandRunner.h"
#include "printing/ZePrintClientClass.h"

PrintBackEnd makeLinuxPrintBackEnd() {
    PrintBackEnd backEnd;
    backEnd.commands = std::make_shared<PosixCommandRunner>();
    backEnd.printers = std::make_shared<CupsPrinterSource>();
    backEnd.submitter = std::make_shared<CupsPdfSubmitter>();
    return backEnd;
}

// Picks the overload that takes a back end, so it does not call itself.
bool registerPrintClientClass() { return registerPrintClientClass(makeLinuxPrintBackEnd()); }

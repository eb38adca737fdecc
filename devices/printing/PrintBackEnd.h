#pragma once

#include <memory>

#include "printing/CommandRunner.h"
#include "printing/PdfSubmitter.h"
#include "printing/PrinterSource.h"

// What the printing component needs of the desktop: the commands it starts,
// the printer list and the printing system's document submission.
struct PrintBackEnd {
    std::shared_ptr<CommandRunner> commands;
    std::shared_ptr<PrinterSource> printers;
    std::shared_ptr<PdfSubmitter> submitter;
};

#pragma once

#include <vector>

#include "printing/PrinterSource.h"

// The printers of the local CUPS server: each queue's name, whether it is the
// default destination, and its "printer-make-and-model".
class CupsPrinterSource : public PrinterSource {
public:
    bool listPrinters(std::vector<PrinterInfo>& printers) override;
};

#pragma once

#include <string>
#include <vector>

// One printer of the client machine as the printing system lists it.
struct PrinterInfo {
    std::string name;  // the queue name that print jobs name
    bool isDefault = false;
    std::string makeAndModel;
};

// The local printers, read fresh on every call.
class PrinterSource {
public:
    virtual ~PrinterSource() = default;
    // The printers in the printing system's order; false when no list could be had.
    virtual bool listPrinters(std::vector<PrinterInfo>& printers) = 0;
};

#include "CupsPrinterSource.h"

#include <cups/cups.h>

#include <string>

bool CupsPrinterSource::listPrinters(std::vector<PrinterInfo>& printers) {
    printers.clear();
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (count <= 0) {
        cupsFreeDests(count, dests);
        // No queues at all is a list; a server that could not be asked is none.
        return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE ||
               cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    }
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        if (dest.name == nullptr) continue;
        if (dest.instance != nullptr) {
            // An instance is a set of options on its queue: a default instance makes its queue the default.
            if (dest.is_default)
                for (PrinterInfo& p : printers)
                    if (p.name == dest.name) p.isDefault = true;
            continue;
        }
        PrinterInfo info;
        info.name = dest.name;
        info.isDefault = dest.is_default != 0;
        const char* model = cupsGetOption("printer-make-and-model", dest.num_options, dest.options);
        if (model != nullptr) info.makeAndModel = model;
        printers.push_back(info);
    }
    cupsFreeDests(count, dests);
    return true;
}

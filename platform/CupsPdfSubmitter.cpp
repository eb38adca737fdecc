/*
 * Asks a CUPS queue whether it takes a document type and sends files to it as print jobs.
 * supportsFormat keeps a refusal apart from a question that got no answer: a null type, a queue
 * not found or missing destination details give Unknown. submitFile does not ask first; that is
 * left to its caller.
 */
#include "CupsPdfSubmitter.h"

#include <cups/cups.h>

PdfSubmitter::Support CupsPdfSubmitter::supportsFormat(const std::string& printer, const char* mimeType) {
    if (mimeType == nullptr) return Support::Unknown;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, printer.c_str(), nullptr);
    if (dest == nullptr) return Support::Unknown;
    Support support = Support::Unknown;
    cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest);
    if (info != nullptr) {
        // A queue that types documents itself runs them through its filters.
        bool taken =
            cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "document-format", mimeType) != 0 ||
            cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest, info, "document-format",
                                   "application/octet-stream") != 0;
        support = taken ? Support::Supported : Support::NotSupported;
        cupsFreeDestInfo(info);
    }
    // Reached with or without info, so dest is freed on both paths.
    cupsFreeDests(1, dest);
    return support;
}

bool CupsPdfSubmitter::submitFile(const std::string& printer, const std::string& path,
                                  const std::string& title, const char* mimeType) {
    cups_option_t* options = nullptr;
    int count = 0;
    // With no type, count stays 0 and the job carries no document-format option.
    if (mimeType != nullptr) count = cupsAddOption("document-format", mimeType, count, &options);
    int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), path.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    // cupsPrintFile2 returns the job number, or 0 on failure.
    return job > 0;
}

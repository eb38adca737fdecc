#pragma once

#include <string>

#include "printing/PdfSubmitter.h"

// Submits files to a CUPS queue with cupsPrintFile2, after asking the queue
// for the document types it takes ("document-format-supported").
class CupsPdfSubmitter : public PdfSubmitter {
public:
    Support supportsFormat(const std::string& printer, const char* mimeType) override;
    bool submitFile(const std::string& printer, const std::string& path, const std::string& title,
                    const char* mimeType) override;
};

#pragma once

#include <string>

// Hands document files to a printer of the local printing system.
class PdfSubmitter {
public:
    enum class Support { Supported, NotSupported, Unknown };

    virtual ~PdfSubmitter() = default;
    // Whether the printer takes documents of the type (directly or through a
    // filter); Unknown when its document types cannot be had.
    virtual Support supportsFormat(const std::string& printer, const char* mimeType) = 0;
    // Submits the file as one job; true when the printing system accepted it.
    virtual bool submitFile(const std::string& printer, const std::string& path, const std::string& title,
                            const char* mimeType) = 0;
};

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "printing/PdfSubmitter.h"
#include "printing/PrinterSource.h"

namespace zvtest {

// A printing system in memory: a printer list a test sets and a submission
// that records each file's name, type and content at the moment it is handed over.
class FakeCups : public PrinterSource, public PdfSubmitter {
public:
    struct Submission {
        std::string printer;
        std::string path;
        std::string title;
        std::string mimeType;
        std::string content;
        unsigned mode = 0;  // the file's permission bits
    };

    void setPrinters(std::vector<PrinterInfo> printers, bool listed = true);
    void setSupport(Support support) { m_support = support; }
    void setAccept(bool accept) { m_accept = accept; }
    std::vector<Submission> submissions() const;

    bool listPrinters(std::vector<PrinterInfo>& printers) override;
    Support supportsFormat(const std::string& printer, const char* mimeType) override;
    bool submitFile(const std::string& printer, const std::string& path, const std::string& title,
                    const char* mimeType) override;

private:
    mutable std::mutex m_mutex;
    std::vector<PrinterInfo> m_printers;
    bool m_listed = true;
    Support m_support = Support::Supported;
    bool m_accept = true;
    std::vector<Submission> m_submissions;
};

}  // namespace zvtest

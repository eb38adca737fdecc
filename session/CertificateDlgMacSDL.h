#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CertificateRows.h"

class CertificateViewerWindow;
class SecurityDlgMacSDL;

// The certificate viewer's model: the printed certificate split into rows, the
// four summary lines, and the table and detail texts its window shows. Owned
// by the security alert that opened it; main thread only.
class CertificateDlgMacSDL {
public:
    using WindowFactory = std::function<std::unique_ptr<CertificateViewerWindow>(CertificateDlgMacSDL&)>;

    enum Summary { kIssuedTo, kIssuedBy, kValidFrom, kValidTo, kSummaryCount };

    CertificateDlgMacSDL();
    virtual ~CertificateDlgMacSDL();
    CertificateDlgMacSDL(const CertificateDlgMacSDL&) = delete;
    CertificateDlgMacSDL& operator=(const CertificateDlgMacSDL&) = delete;

    // The viewer the window's handlers act on; null when none exists.
    static CertificateDlgMacSDL* getCurrent();
    // How windows are made; without one a viewer has no window.
    static void setWindowFactory(WindowFactory factory);

    // Parses the text (when there is one), fills the summary and makes the window.
    void build(SecurityDlgMacSDL* alert, FILE* certificateText);
    void show();
    void raise();
    // Frees the rows and destroys the window.
    void close();

    // --- the window's handlers ----------------------------------------------------
    // "OK" closes the viewer through its alert, "INSTALL" does nothing.
    void buttonClicked(const std::string& identifier);
    void windowWillClose();
    size_t numberOfRows() const { return m_rows.size(); }
    // The row's name for the column "Field", its value for any other; " " for
    // an empty text or a row that is not there.
    std::string objectValue(const std::string& column, size_t row) const;
    // The detail text for the selected row (-1 for none): its value, or nothing.
    std::string selectedRowValue(int row) const;

    const std::string& summaryLine(Summary which) const { return m_summary[which]; }
    const std::vector<CertificateRow>& rows() const { return m_rows; }
    SecurityDlgMacSDL* alert() const { return m_alert; }
    bool isWindowOpen() const { return m_windowOpen; }
    CertificateViewerWindow* window() const { return m_window.get(); }

    // The key's text; empty for a key without one.
    static std::string text(const char* key);

private:
    void summarize();

    SecurityDlgMacSDL* m_alert = nullptr;
    FILE* m_certificateText = nullptr;
    std::vector<CertificateRow> m_rows;
    std::array<std::string, kSummaryCount> m_summary;
    bool m_windowOpen = true;
    std::unique_ptr<CertificateViewerWindow> m_window;
};

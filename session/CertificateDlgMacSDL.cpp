/*
 * Feeds a certificate window with table rows and summary lines and passes the user's actions back
 * to the alert. build parses the text, derives the summary and only then calls the window factory,
 * so the new window can read finished data. The constructor publishes the viewer in g_current for
 * handlers that have no pointer to it. Closing by button or by the window itself ends in the
 * alert's closeViewer, with m_windowOpen keeping the second path from repeating the first.
 */
#include "CertificateDlgMacSDL.h"

#include <atomic>
#include <mutex>

#include "CertificateViewerWindow.h"
#include "LocalizedStrings.h"
#include "SecurityDlgMacSDL.h"

namespace {

std::atomic<CertificateDlgMacSDL*> g_current{nullptr};
std::mutex g_factoryMutex;
CertificateDlgMacSDL::WindowFactory g_factory;

// Indexed by the Summary enum, so both must keep the same order.
const char* const kSummaryKeys[] = {"SSL_View_IssuedTo", "SSL_View_IssuedBy", "SSL_View_ValidFrom",
                                    "SSL_View_ValidTo"};

// Continuation lines are joined into a row's value, so a date is cut at its first line end: "Jan
// 1\nmore" gives "Jan 1".
std::string firstLine(const std::string& value) {
    size_t start = 0;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    const size_t end = value.find('\n', start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

CertificateDlgMacSDL::CertificateDlgMacSDL() { g_current.store(this); }

CertificateDlgMacSDL::~CertificateDlgMacSDL() {
    m_window.reset();
    CertificateDlgMacSDL* self = this;
    // Clears the pointer only if it still names this viewer, so a newer one stays current.
    g_current.compare_exchange_strong(self, nullptr);
}

CertificateDlgMacSDL* CertificateDlgMacSDL::getCurrent() { return g_current.load(); }

void CertificateDlgMacSDL::setWindowFactory(WindowFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::string CertificateDlgMacSDL::text(const char* key) {
    char buffer[500];
    if (findResourceText(key) == nullptr || !getLocalizedString(key, buffer, sizeof buffer))
        return std::string();
    return buffer;
}

void CertificateDlgMacSDL::build(SecurityDlgMacSDL* alert, FILE* certificateText) {
    m_alert = alert;
    m_certificateText = certificateText;
    m_rows.clear();
    if (certificateText != nullptr) m_rows = parseCertificateText(certificateText);
    summarize();
    WindowFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory is copied under the lock and called outside it, so a factory that itself
        // calls setWindowFactory cannot deadlock.
        factory = g_factory;
    }
    m_window.reset();
    if (factory) m_window = factory(*this);
}

// A later row of the same name replaces an earlier one. A Subject "C=US, CN=host" gives the title,
// three spaces and "host"; a Subject without a common name leaves the title alone.
void CertificateDlgMacSDL::summarize() {
    std::string values[kSummaryCount];
    bool found[kSummaryCount] = {};
    for (const CertificateRow& row : m_rows) {
        std::string name;
        if (row.name == "Subject") {
            found[kIssuedTo] = CertificateRows::extractCommonName(row.value, name);
            values[kIssuedTo] = name;
        } else if (row.name == "Issuer") {
            found[kIssuedBy] = CertificateRows::extractCommonName(row.value, name);
            values[kIssuedBy] = name;
        } else if (row.name == "Not Before") {
            found[kValidFrom] = true;
            values[kValidFrom] = firstLine(row.value);
        } else if (row.name == "Not After") {
            found[kValidTo] = true;
            values[kValidTo] = firstLine(row.value);
        }
    }
    for (int i = 0; i < kSummaryCount; ++i) {
        m_summary[i] = text(kSummaryKeys[i]);
        if (found[i]) m_summary[i] += "   " + values[i];
    }
}

void CertificateDlgMacSDL::show() {
    if (m_window) m_window->show();
}

void CertificateDlgMacSDL::raise() {
    if (m_window) m_window->raise();
}

void CertificateDlgMacSDL::close() {
    m_windowOpen = false;
    m_rows.clear();
    m_window.reset();
}

void CertificateDlgMacSDL::buttonClicked(const std::string& identifier) {
    if (identifier == "OK") {
        // Cleared before the alert is called, so a close notice raised while the window is
        // destroyed returns early in windowWillClose. No member may be touched after closeViewer.
        m_windowOpen = false;
        // Deletes this viewer.
        if (m_alert != nullptr) m_alert->closeViewer();
    } else if (identifier == "INSTALL") {
        if (m_alert != nullptr) m_alert->installCertificate();
    }
}

void CertificateDlgMacSDL::windowWillClose() {
    if (!m_windowOpen) return;
    m_windowOpen = false;
    if (m_alert != nullptr) m_alert->closeViewer();
}

std::string CertificateDlgMacSDL::objectValue(const std::string& column, size_t row) const {
    // The window can still ask for a row after close has emptied the list.
    if (row >= m_rows.size()) return " ";
    const std::string& value = column == "Field" ? m_rows[row].name : m_rows[row].value;
    return value.empty() ? std::string(" ") : value;
}

std::string CertificateDlgMacSDL::selectedRowValue(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return std::string();
    return m_rows[static_cast<size_t>(row)].value;
}

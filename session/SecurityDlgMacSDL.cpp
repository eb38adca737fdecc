/*
 * Carries one certificate alert from its creation to the user's answer. The constructor makes it
 * the current alert; the buttons, the close box and cannotShow all end in finish, which takes down
 * the viewer and the window, then stores the answer and wakes waitForAnswer. The mutex guards the
 * pending flag and the answer, while the viewer, the closer and the window flags are used without
 * it.
 */
#include "SecurityDlgMacSDL.h"

#include <atomic>

#include "CertificateDlgMacSDL.h"
#include "ClientLogManager.h"
#include "Signal.h"

namespace {

std::atomic<SecurityDlgMacSDL*> g_current{nullptr};

}  // namespace

SecurityDlgMacSDL::SecurityDlgMacSDL() : m_done(new Signal()) { g_current.store(this); }

SecurityDlgMacSDL::~SecurityDlgMacSDL() {
    m_viewer.reset();
    SecurityDlgMacSDL* self = this;
    // Clears the pointer only if it still names this alert, so a newer alert stays current.
    g_current.compare_exchange_strong(self, nullptr);
}

SecurityDlgMacSDL* SecurityDlgMacSDL::getCurrent() { return g_current.load(); }

std::string SecurityDlgMacSDL::text(const char* key) { return CertificateDlgMacSDL::text(key); }

SecurityDlgMacSDL::Line SecurityDlgMacSDL::issuerLine() const {
    // Missing check results count as invalid, here and in the two lines below.
    const bool valid = m_checks != nullptr && m_checks->issuerValid;
    return {valid ? "SSL_ValidCompany" : "SSL_InvalidCompany", valid};
}

SecurityDlgMacSDL::Line SecurityDlgMacSDL::datesLine() const {
    const bool valid = m_checks != nullptr && m_checks->datesValid;
    return {valid ? "SSL_ValidDate" : "SSL_InvalidDate", valid};
}

SecurityDlgMacSDL::Line SecurityDlgMacSDL::nameLine() const {
    const bool valid = m_checks != nullptr && m_checks->nameValid;
    return {valid ? "SSL_ValidName" : "SSL_InvalidName", valid};
}

// The flag is tested before each wait, so an answer given early is not missed and a wake-up
// without an answer just waits again. The lock is released before sleeping, because finish needs
// it to store the answer.
void SecurityDlgMacSDL::waitForAnswer() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_pending) return;
        }
        m_done->wait();
    }
}

bool SecurityDlgMacSDL::isPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

bool SecurityDlgMacSDL::answer() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answer;
}

void SecurityDlgMacSDL::proceed() { finish(true); }

void SecurityDlgMacSDL::refuse() { finish(false); }

void SecurityDlgMacSDL::finish(bool proceed) {
    // A second answer (a close box after a button) changes nothing.
    if (m_finished) return;
    m_finished = true;
    // Cleared before the closer runs, so a close notice caused by closing the window does not
    // count as a refusal in windowWillClose.
    m_windowOpen = false;
    closeViewer();
    // Run from a local, so the member is already empty during the call and the closer is used
    // once.
    std::function<void()> closer = std::move(m_closer);
    m_closer = nullptr;
    if (closer) closer();
    // No handler may reach the alert once the waiting thread can delete it.
    SecurityDlgMacSDL* self = this;
    g_current.compare_exchange_strong(self, nullptr);
    // Signalled under the lock: the waiting thread may delete the alert as soon
    // as it holds the lock and sees the answer.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = proceed;
    m_pending = false;
    m_done->set();
}

void SecurityDlgMacSDL::buttonClicked(const std::string& identifier) {
    if (identifier == "YES")
        proceed();
    else if (identifier == "NO")
        refuse();
    else if (identifier == "VIEW")
        viewCertificate();
}

void SecurityDlgMacSDL::windowWillClose() {
    if (m_windowOpen) refuse();
}

void SecurityDlgMacSDL::viewCertificate() {
    if (m_finished) return;
    if (m_viewer) {
        m_viewer->raise();
        return;
    }
    m_viewer.reset(new CertificateDlgMacSDL());
    // The viewer gets a null certificate text when no check results were set.
    m_viewer->build(this, m_checks != nullptr ? m_checks->certificateText : nullptr);
    m_viewer->show();
}

void SecurityDlgMacSDL::closeViewer() {
    if (!m_viewer) return;
    // Taken out first, so that the viewer's own close handlers find none.
    std::unique_ptr<CertificateDlgMacSDL> viewer = std::move(m_viewer);
    viewer->close();
}

void SecurityDlgMacSDL::installCertificate() {}

void SecurityDlgMacSDL::cannotShow(const std::string& reason) {
    const std::string line = "The security alert could not be shown: " + reason;
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    if (!log || !log->log(line.c_str())) std::fprintf(stderr, "%s\n", line.c_str());
    // Refusing releases the waiting thread, which would otherwise block on a window that never
    // appears.
    refuse();
}

void SecurityDlgMacSDL::setWindowCloser(std::function<void()> closer) { m_closer = std::move(closer); }

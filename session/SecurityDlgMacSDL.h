#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CertificateDlgMacSDL;
class Signal;

// What one security alert shows; lives with the thread that waits for the answer.
struct SecurityCheckRecord {
    bool issuerValid = false;
    bool datesValid = false;
    bool nameValid = false;
    FILE* certificateText = nullptr;  // the printed certificate, not owned
};

// The security alert's model. The thread in the TLS handshake makes it, posts
// it to the main thread and waits; the main thread's window answers through
// proceed, refuse or the close box and opens the certificate viewer. The
// answer is stored and signalled only after the window and the viewer are
// gone, so the waiting thread may delete the alert as soon as it wakes.
class SecurityDlgMacSDL {
public:
    // One line of check results: the key of its text and whether it is valid.
    struct Line {
        const char* key;
        bool valid;
    };

    SecurityDlgMacSDL();
    virtual ~SecurityDlgMacSDL();
    SecurityDlgMacSDL(const SecurityDlgMacSDL&) = delete;
    SecurityDlgMacSDL& operator=(const SecurityDlgMacSDL&) = delete;

    // The alert the window's handlers act on; null when none waits for an answer.
    static SecurityDlgMacSDL* getCurrent();

    void setCheckResults(const SecurityCheckRecord* checks) { m_checks = checks; }
    const SecurityCheckRecord* checks() const { return m_checks; }
    // The issuer, dates and name lines, in that order.
    Line issuerLine() const;
    Line datesLine() const;
    Line nameLine() const;

    // --- waiting thread -----------------------------------------------------------
    // Blocks until the alert was answered.
    void waitForAnswer();
    bool isPending() const;
    // True when the user chose to proceed.
    bool answer() const;

    // --- main thread --------------------------------------------------------------
    void proceed();
    void refuse();
    // "YES" proceeds, "NO" refuses, "VIEW" opens (or raises) the viewer.
    void buttonClicked(const std::string& identifier);
    // The close box: refuses while no button has answered.
    void windowWillClose();
    void viewCertificate();
    void closeViewer();
    void installCertificate();
    // The alert cannot be shown: the reason goes to the client log and the
    // alert refuses at once. Any thread.
    void cannotShow(const std::string& reason);
    // How the model closes the window it was shown in; set by the window.
    void setWindowCloser(std::function<void()> closer);
    bool isWindowOpen() const { return m_windowOpen; }
    CertificateDlgMacSDL* viewer() const { return m_viewer.get(); }

    // The key's text; empty for a key without one.
    static std::string text(const char* key);

private:
    void finish(bool proceed);

    const SecurityCheckRecord* m_checks = nullptr;
    std::unique_ptr<CertificateDlgMacSDL> m_viewer;
    bool m_windowOpen = true;
    bool m_finished = false;
    std::function<void()> m_closer;
    mutable std::mutex m_mutex;
    bool m_pending = true;
    bool m_answer = false;
    std::unique_ptr<Signal> m_done;
};

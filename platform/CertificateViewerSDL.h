#pragma once

#include <memory>

#include "CertificateViewerWindow.h"

class CertificateDlgMacSDL;
class DialogTable;
class DialogTextView;
class DialogWindow;

// The certificate viewer's window: the four summary lines, the table of
// fields and the selected field's full value, with the OK and install buttons.
class CertificateViewerSDL : public CertificateViewerWindow {
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 500;

    explicit CertificateViewerSDL(CertificateDlgMacSDL& viewer);
    ~CertificateViewerSDL() override;

    void show() override;
    void raise() override;

    // Null when SDL could not make the window.
    DialogWindow* window() const { return m_window.get(); }
    DialogTable* table() const { return m_table; }
    DialogTextView* detail() const { return m_detail; }

private:
    std::unique_ptr<DialogWindow> m_window;
    DialogTable* m_table = nullptr;
    DialogTextView* m_detail = nullptr;
};

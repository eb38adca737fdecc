#pragma once

// The window a certificate viewer is shown in, made by the platform's window
// factory on the main thread. Deleting it destroys the window.
class CertificateViewerWindow {
public:
    virtual ~CertificateViewerWindow() = default;
    virtual void show() = 0;
    virtual void raise() = 0;
};

/*
 * Builds the certificate warning window and routes its buttons back to the alert's model. The
 * labels and the three check results come from the model, and each result picks a text and a
 * coloured dot. Clicks and closing look up the current alert when they happen, while the model
 * gets a closer with which it can take the window down.
 */
#include "SecurityAlertSDL.h"

#include <string>

#include "CertificateDlgMacSDL.h"
#include "CertificateViewerSDL.h"
#include "DialogKit.h"
#include "SecurityDlgMacSDL.h"
#include "SecurityImagesSDL.h"

namespace {

constexpr int kPointSize = 14;
constexpr int kImageSize = 50;

// Asks for the current alert at the time of the click instead of keeping a pointer, so a click
// after the alert has gone does nothing.
void buttonClicked(DialogButton& sender) {
    const std::string identifier = sender.identifier();
    if (SecurityDlgMacSDL* current = SecurityDlgMacSDL::getCurrent()) current->buttonClicked(identifier);
}

// key selects the displayed text through the model; identifier is only the view's name inside the
// window.
DialogTextView* addText(DialogWindow& window, const DialogRect& frame, const char* key,
                        const char* identifier) {
    DialogTextView* view = window.add(std::make_unique<DialogTextView>(frame, SecurityDlgMacSDL::text(key)));
    view->setFont("Arial", kPointSize);
    view->setIdentifier(identifier);
    return view;
}

void addImage(DialogWindow& window, const DialogRect& frame, SDL_Surface* surface, const char* identifier) {
    DialogImage* image = window.add(std::make_unique<DialogImage>(frame));
    image->setSurface(surface);
    image->setIdentifier(identifier);
}

}  // namespace

SecurityAlertSDL::SecurityAlertSDL() {
    // Installed on construction, so this object has to exist before a certificate viewer needs a
    // window.
    CertificateDlgMacSDL::setWindowFactory([](CertificateDlgMacSDL& viewer) {
        return std::unique_ptr<CertificateViewerWindow>(new CertificateViewerSDL(viewer));
    });
}

SecurityAlertSDL::~SecurityAlertSDL() = default;

SecurityAlertSDL& SecurityAlertSDL::instance() {
    // Never deleted, so no window is destroyed during static destruction at program exit.
    static SecurityAlertSDL* alert = new SecurityAlertSDL();
    return *alert;
}

void SecurityAlertSDL::buildSecurityAlert(SecurityDlgMacSDL* alert) {
    if (alert == nullptr) return;
    // A window left from an earlier alert goes first; if the new one fails, m_window stays null.
    m_window.reset();
    std::unique_ptr<DialogWindow> window(new DialogWindow("Security Alert", kWidth, kHeight));
    if (!window->isValid()) {
        // Nobody could answer: refuse now rather than leave the handshake waiting.
        alert->cannotShow(std::string("no window: ") + SDL_GetError());
        return;
    }
    window->center();
    window->setTitle(SecurityDlgMacSDL::text("SSL_Title"));

    // The identifiers are what buttonClicked passes to the model, so they must match the names it
    // expects. The keys only choose the labels.
    const struct {
        DialogRect frame;
        const char* key;
        const char* identifier;
    } buttons[] = {{{75, 20, 85, 25}, "SSL_YES", "YES"},
                   {{170, 20, 85, 25}, "SSL_NO", "NO"},
                   {{300, 20, 125, 25}, "SSL_View", "VIEW"}};
    for (const auto& b : buttons) {
        DialogButton* button =
            window->add(std::make_unique<DialogButton>(b.frame, SecurityDlgMacSDL::text(b.key)));
        button->setIdentifier(b.identifier);
        button->setAction(buttonClicked);
    }

    addText(*window, {95, 260, 375, 80}, "SSL_WarningInfo", "WARNING");
    addImage(*window, {30, 290, 50, 50}, SecurityImagesSDL::createCaution(kImageSize), "CAUTION");
    // One result drives the text, the dot and the image's identifier, which keeps them in step:
    // valid false gives the red dot and "ISSUER_INVALID". The dates and name lines below work the
    // same way.
    const SecurityDlgMacSDL::Line issuer = alert->issuerLine();
    addText(*window, {130, 180, 340, 80}, issuer.key, "ISSUER");
    addImage(*window, {80, 226, 50, 50}, SecurityImagesSDL::createStatus(issuer.valid, kImageSize),
             issuer.valid ? "ISSUER_VALID" : "ISSUER_INVALID");
    const SecurityDlgMacSDL::Line dates = alert->datesLine();
    addText(*window, {130, 160, 340, 20}, dates.key, "DATES");
    addImage(*window, {80, 147, 50, 50}, SecurityImagesSDL::createStatus(dates.valid, kImageSize),
             dates.valid ? "DATES_VALID" : "DATES_INVALID");
    const SecurityDlgMacSDL::Line name = alert->nameLine();
    addText(*window, {130, 100, 340, 40}, name.key, "NAME");
    addImage(*window, {80, 107, 50, 50}, SecurityImagesSDL::createStatus(name.valid, kImageSize),
             name.valid ? "NAME_VALID" : "NAME_INVALID");
    addText(*window, {75, 60, 425, 20}, "SSL_Proceed", "PROCEED");

    // Closing the window without a button is also reported to the model.
    window->setCloseHandler([] {
        if (SecurityDlgMacSDL* current = SecurityDlgMacSDL::getCurrent()) current->windowWillClose();
    });
    // The answer closes the window before it reaches the waiting thread.
    alert->setWindowCloser([this] { m_window.reset(); });
    window->show();
    // Stored last, when the window is complete. From here on the closer set above has a window to
    // destroy.
    m_window = std::move(window);
}

/*
 * Builds the host-address window around a ConnectionMACSDL model and takes it down again. The
 * buttons look up the current model when clicked and call cancel or accept; the close box and the
 * model's window closer both lead to closeWindow, which drops the window and then tells the model.
 * m_field points into the window that m_window owns, so the two are set and cleared together.
 */
#include "ConnectionDialogSDL.h"

#include <string>

#include "ConnectionHostFieldSDL.h"
#include "ConnectionMACSDL.h"
#include "DialogButton.h"
#include "DialogFonts.h"
#include "DialogLabel.h"
#include "DialogWindow.h"
#include "LocalizedStrings.h"

namespace {

constexpr int kPointSize = 14;

std::string text(const char* key) {
    // A missing resource and a failed copy both give an empty string, so an unfilled buffer is
    // never returned.
    char buffer[512];
    // The resource's text, empty without one.
    if (findResourceText(key) == nullptr || !getLocalizedString(key, buffer, sizeof buffer))
        return std::string();
    return buffer;
}

}  // namespace

ConnectionDialogSDL::ConnectionDialogSDL() = default;

ConnectionDialogSDL::~ConnectionDialogSDL() = default;

ConnectionDialogSDL& ConnectionDialogSDL::instance() {
    // Allocated and never deleted, so no destructor touches SDL windows during the program's exit.
    static ConnectionDialogSDL* dialog = new ConnectionDialogSDL();
    return *dialog;
}

void ConnectionDialogSDL::buildConnectionDialog(ConnectionMACSDL* dialog) {
    if (dialog == nullptr) return;
    // A window left from an earlier showing goes first, and the pointer to its field is cleared
    // before the field is destroyed with it.
    m_field = nullptr;
    m_window.reset();
    std::unique_ptr<DialogWindow> window(new DialogWindow(text("CONNECTION_Title"), kWidth, kHeight));
    if (!window->isValid()) {
        // Without a window the showing ends at once, as a Cancel.
        dialog->cancel();
        return;
    }
    DialogButton* cancel =
        window->add(std::make_unique<DialogButton>(DialogRect{70, 10, 100, 25}, text("CONNECTION_Cancel")));
    cancel->setIdentifier("CANCEL");
    cancel->setAction([](DialogButton&) {
        if (ConnectionMACSDL* current = ConnectionMACSDL::getCurrent()) current->cancel();
    });
    DialogButton* connect =
        window->add(std::make_unique<DialogButton>(DialogRect{230, 10, 100, 25}, text("CONNECTION_Connect")));
    connect->setIdentifier("CONNECT");
    connect->setKeyEquivalent(DialogButton::Key::Return);
    ConnectionHostFieldSDL* field = window->add(
        std::make_unique<ConnectionHostFieldSDL>(DialogRect{130, 57, 250, 20}, dialog->getHost()));
    field->setFont(DialogFonts::kSystemFamily, kPointSize);
    // The window owns both the button and the field, so the captured pointer lasts as long as the
    // button. The text is read at the click, not now.
    connect->setAction([field](DialogButton&) {
        if (ConnectionMACSDL* current = ConnectionMACSDL::getCurrent()) current->accept(field->text());
    });
    DialogLabel* label = window->add(
        std::make_unique<DialogLabel>(DialogRect{20, 50, 100, 27}, text("CONNECTION_HostAddress")));
    label->setFont("Arial", kPointSize);
    label->setAlignment(DialogPainter::Align::Right);

    // The close box counts as Cancel; a button's end closes the window too.
    window->setCloseHandler([this, dialog] { closeWindow(dialog); });
    dialog->setWindowCloser([this, dialog] { closeWindow(dialog); });
    window->center();
    window->show();
    window->setFirstResponder(field);
    m_field = field;
    m_window = std::move(window);
}

void ConnectionDialogSDL::closeWindow(ConnectionMACSDL* dialog) {
    m_field = nullptr;
    // The window is gone before windowClosed runs, so the model hears of the end only after
    // m_window and m_field are null.
    m_window.reset();
    dialog->windowClosed();
}

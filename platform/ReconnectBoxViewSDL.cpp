/*
 * Builds the reconnect box as a dialog window with an icon, a message and one button, and forwards
 * clicks to the shared control handler. The view owns the window and keeps a plain pointer to the
 * button for later title and state changes.
 */
#include "ReconnectBoxViewSDL.h"

#include "DialogKit.h"
#include "ReconnectBox.h"

std::unique_ptr<ReconnectBoxViewSDL> ReconnectBoxViewSDL::create(const std::string& title,
                                                                 const std::string& text) {
    std::unique_ptr<ReconnectBoxViewSDL> view(new ReconnectBoxViewSDL);
    view->window_ = std::make_unique<DialogWindow>(title, ReconnectBox::kWidth, ReconnectBox::kHeight);
    // Returning here also destroys the half-built view.
    if (!view->window_->isValid()) return nullptr;
    DialogWindow& w = *view->window_;

    DialogImage* icon = w.add(std::make_unique<DialogImage>(DialogRect{15, 80, 35, 35}));
    icon->setSurface(DialogImage::createApplicationIcon(64));

    DialogButton* button = w.add(std::make_unique<DialogButton>(DialogRect{285, 15, 100, 40}, "Cancel"));
    button->setIdentifier(ReconnectBoxView::kCancelIdentifier);
    // The callbacks hold this plain pointer. It stays good when the unique_ptr is handed to the
    // caller, because the view itself does not move.
    ReconnectBoxViewSDL* self = view.get();
    button->setAction([self](DialogButton& sender) {
        ReconnectMessageBox_ControlHandler::buttonClicked(self, sender.identifier().c_str());
    });
    view->button_ = button;

    DialogTextView* message = w.add(std::make_unique<DialogTextView>(DialogRect{60, 65, 320, 50}, text));
    message->setFont("Arial", 14);
    message->setDrawsBackground(false);

    // Closing it only hides it: the box stays open until the session closes it.
    w.setCloseHandler([self] { self->window_->hide(); });
    w.center();
    w.show();
    return view;
}

// Defined here because the header only forward-declares DialogWindow, and unique_ptr needs the
// full type to delete it.
ReconnectBoxViewSDL::~ReconnectBoxViewSDL() = default;

void ReconnectBoxViewSDL::setButtonTitle(const std::string& title) { button_->setTitle(title); }

void ReconnectBoxViewSDL::setButtonEnabled(bool enabled) { button_->setEnabled(enabled); }

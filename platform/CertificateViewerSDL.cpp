/*
 * Builds the certificate window once, in the constructor, and copies its texts out of the viewer
 * model. Later clicks, row selections and the close box do not use the constructor's viewer
 * reference but ask CertificateDlgMacSDL::getCurrent() again, and leave the model alone when there
 * is none. The window owns its controls; the table and detail members only point into it. When SDL
 * cannot make the window, all three members stay null and show and raise do nothing.
 */
#include "CertificateViewerSDL.h"

#include <string>

#include "CertificateDlgMacSDL.h"
#include "DialogKit.h"

namespace {

constexpr int kPointSize = 14;
constexpr int kColumnWidth = 229;

void buttonClicked(DialogButton& sender) {
    // The model tells the buttons apart by this text, so it must match the identifiers set in the
    // constructor.
    const std::string identifier = sender.identifier();
    if (CertificateDlgMacSDL* current = CertificateDlgMacSDL::getCurrent())
        current->buttonClicked(identifier);
}

}  // namespace

CertificateViewerSDL::CertificateViewerSDL(CertificateDlgMacSDL& viewer) {
    std::unique_ptr<DialogWindow> window(new DialogWindow("View Certificate", kWidth, kHeight));
    if (!window->isValid()) return;
    window->setTitle(CertificateDlgMacSDL::text("SSL_View_Title"));
    window->center();

    DialogButton* ok = window->add(std::make_unique<DialogButton>(DialogRect{25, 20, 85, 25},
                                                                  CertificateDlgMacSDL::text("SSL_View_OK")));
    ok->setIdentifier("OK");
    ok->setAction(buttonClicked);
    DialogButton* install = window->add(std::make_unique<DialogButton>(
        DialogRect{330, 20, 148, 25}, CertificateDlgMacSDL::text("SSL_View_INSTALL")));
    install->setIdentifier("INSTALL");
    install->setAction(buttonClicked);

    // One y for each summary line, 35 apart; kSummaryCount must not exceed these four entries.
    const int summaryY[] = {470, 435, 400, 365};
    for (int i = 0; i < CertificateDlgMacSDL::kSummaryCount; ++i) {
        DialogLabel* line = window->add(
            std::make_unique<DialogLabel>(DialogRect{20, summaryY[i], 480, 25},
                                          viewer.summaryLine(static_cast<CertificateDlgMacSDL::Summary>(i))));
        line->setFont("Arial", kPointSize);
        line->setIdentifier("SUMMARY" + std::to_string(i));
    }

    DialogTable* table = window->add(std::make_unique<DialogTable>(
        DialogRect{20, 225, 460, 125}, CertificateDlgMacSDL::text("SSL_View_Field"),
        CertificateDlgMacSDL::text("SSL_View_Value")));
    table->setFirstColumnWidth(kColumnWidth);
    table->setIdentifier("FIELDS");
    // The rows are copied here once; a later change in the model does not reach the table.
    for (size_t row = 0; row < viewer.numberOfRows(); ++row)
        table->addRow(viewer.objectValue("Field", row), viewer.objectValue("Value", row));

    DialogLabel* data = window->add(std::make_unique<DialogLabel>(
        DialogRect{20, 180, 460, 20}, CertificateDlgMacSDL::text("SSL_View_Data")));
    data->setFont("Arial", kPointSize);

    DialogTextView* detail = window->add(std::make_unique<DialogTextView>(DialogRect{20, 60, 460, 115}));
    detail->setFont("Arial", kPointSize);
    detail->setDrawsBackground(true);
    detail->setIdentifier("DETAIL");
    // The raw detail pointer can be captured because the same window owns both the table and the
    // text view. Without a current viewer the text is emptied.
    table->setSelectionHandler([detail](DialogTable& sender) {
        CertificateDlgMacSDL* current = CertificateDlgMacSDL::getCurrent();
        detail->setText(current != nullptr ? current->selectedRowValue(sender.selectedRow()) : std::string());
    });

    window->setCloseHandler([] {
        // Deletes this window with the viewer.
        if (CertificateDlgMacSDL* current = CertificateDlgMacSDL::getCurrent()) current->windowWillClose();
    });
    // Moving the unique_ptr does not move the window, so the table and detail pointers stay valid.
    m_table = table;
    m_detail = detail;
    m_window = std::move(window);
}

// Defined here because the header only declares DialogWindow, and unique_ptr needs the complete
// type to delete it.
CertificateViewerSDL::~CertificateViewerSDL() = default;

void CertificateViewerSDL::show() {
    if (m_window) m_window->show();
}

void CertificateViewerSDL::raise() {
    if (m_window && m_window->isValid()) {
        // Showing comes first, so a hidden window is on screen before it is raised.
        m_window->show();
        SDL_RaiseWindow(m_window->sdlWindow());
    }
}

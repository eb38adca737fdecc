/*
 * Shows the windows menu as up to three SDL dialog windows: a bar with one button, a popup list of
 * windows and a popup list of one window's items. Refresh creates or drops the bar and rebuilds
 * the popups that are open. Button and list handlers lead from one level to the next, ending in
 * WindowMenuModel::menuSelected. The handlers keep the model's address, so the model must outlive
 * the windows that use it.
 */
#include "MenuBarWindowSDL.h"

#include <SDL.h>

#include "DialogButton.h"
#include "DialogTable.h"
#include "DialogWindow.h"
#include "LocalizedStrings.h"
#include "WindowMenuModel.h"

namespace {

constexpr int kBarHeight = 28;
constexpr int kPopupWidth = 320;
constexpr int kRowHeight = 22;

std::string localized(const char* key) {
    char buffer[256] = {};
    getLocalizedString(key, buffer, sizeof(buffer));
    return buffer;
}

// Room is made for 3 to 20 rows plus one spare, with 10 pixels of margin. No rows give 4 * 22 + 10
// = 98, five give 142, and fifty give 21 * 22 + 10 = 472.
int popupHeight(size_t rows) {
    const size_t shown = rows < 3 ? 3 : (rows > 20 ? 20 : rows);
    return static_cast<int>(shown + 1) * kRowHeight + 10;
}

}  // namespace

MenuBarWindowSDL::MenuBarWindowSDL() = default;

MenuBarWindowSDL::~MenuBarWindowSDL() { closePopups(); }

void MenuBarWindowSDL::refresh(const WindowMenuModel& model) {
    if (model.empty()) {
        closePopups();
        m_windowsButton = nullptr;
        m_bar.reset();
        return;
    }
    if (!m_bar) {
        SDL_Rect screen{0, 0, 1024, 768};
        SDL_GetDisplayBounds(0, &screen);
        m_bar.reset(new DialogWindow(localized("APP_MENU_WINDOWS"), screen.w, kBarHeight));
        if (!m_bar->isValid()) {
            // Dropping the bar keeps isShown false and lets the next refresh try again.
            m_bar.reset();
            return;
        }
        SDL_SetWindowBordered(m_bar->sdlWindow(), SDL_FALSE);
        SDL_SetWindowPosition(m_bar->sdlWindow(), screen.x, screen.y);
        m_windowsButton = m_bar->add(std::make_unique<DialogButton>(DialogRect{4, 2, 120, kBarHeight - 4},
                                                                    localized("APP_MENU_WINDOWS")));
        const WindowMenuModel* source = &model;
        m_windowsButton->setAction([this, source](DialogButton&) { openWindowsMenu(*source); });
        m_bar->show();
    }
    // Open popups show the model as it is now.
    if (m_windowsPopup) openWindowsMenu(model);
    if (m_itemsPopup) {
        // The shown window may have left the model since its popup opened; then the popup closes
        // instead of being rebuilt.
        if (model.window(m_itemsWindow) != nullptr) {
            openWindowItems(model, m_itemsWindow);
        } else {
            m_itemsList = nullptr;
            m_itemsPopup.reset();
        }
    }
    m_bar->setNeedsDisplay();
}

void MenuBarWindowSDL::openWindowsMenu(const WindowMenuModel& model) {
    // The list belongs to the popup, so its pointer is cleared before the popup is destroyed.
    m_windowsList = nullptr;
    m_windowsPopup.reset();
    m_windowIds.clear();
    // Hidden windows get no row, so row numbers differ from model positions. With windows 7, 8
    // (hidden) and 9, m_windowIds is {7, 9} and row 1 opens window 9.
    for (const WindowMenuModel::Window& w : model.windows())
        if (!w.hidden) m_windowIds.push_back(w.windowId);
    m_windowsPopup.reset(
        new DialogWindow(localized("APP_MENU_WINDOWS"), kPopupWidth, popupHeight(m_windowIds.size())));
    if (!m_windowsPopup->isValid()) {
        m_windowsPopup.reset();
        return;
    }
    m_windowsList = m_windowsPopup->add(std::make_unique<DialogTable>(
        DialogRect{5, 5, kPopupWidth - 10, popupHeight(m_windowIds.size()) - 10},
        localized("APP_MENU_WINDOWS"), ""));
    for (int32_t id : m_windowIds) m_windowsList->addRow(model.window(id)->title, "");
    const WindowMenuModel* source = &model;
    m_windowsList->setSelectionHandler([this, source](DialogTable& table) {
        const int row = table.selectedRow();
        if (row >= 0 && static_cast<size_t>(row) < m_windowIds.size())
            openWindowItems(*source, m_windowIds[static_cast<size_t>(row)]);
    });
    if (m_bar) {
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(m_bar->sdlWindow(), &x, &y);
        SDL_SetWindowPosition(m_windowsPopup->sdlWindow(), x + 4, y + kBarHeight);
    }
    m_windowsPopup->show();
}

void MenuBarWindowSDL::openWindowItems(const WindowMenuModel& model, int32_t windowId) {
    m_itemsList = nullptr;
    // The old popup closes even when the window turns out to be unknown, which leaves no items
    // popup at all.
    m_itemsPopup.reset();
    m_itemTags.clear();
    m_itemPickable.clear();
    const WindowMenuModel::Window* w = model.window(windowId);
    if (w == nullptr) return;
    m_itemsWindow = windowId;
    const int height = popupHeight(w->items.size());
    m_itemsPopup.reset(new DialogWindow(w->title, kPopupWidth, height));
    if (!m_itemsPopup->isValid()) {
        m_itemsPopup.reset();
        return;
    }
    m_itemsList = m_itemsPopup->add(
        std::make_unique<DialogTable>(DialogRect{5, 5, kPopupWidth - 10, height - 10}, w->title, ""));
    for (const WindowMenuModel::Item& item : w->items) {
        if (item.separator)
            m_itemsList->addRow("\xE2\x80\x94", "");
        else
            m_itemsList->addRow(
                item.title, std::string(item.checked ? "\xE2\x9C\x93" : "") + (item.enabled ? "" : " (off)"));
        // Separators and disabled items are stored too, so a row number indexes both vectors
        // directly. m_itemPickable, not the tag, is what stops them from being sent.
        m_itemTags.push_back(item.tag);
        m_itemPickable.push_back(!item.separator && item.enabled);
    }
    m_itemsList->setSelectionHandler([this](DialogTable& table) {
        const int row = table.selectedRow();
        // A cleared selection is row -1 and ends here, so the selectRow(-1) below cannot send a
        // command.
        if (row < 0 || static_cast<size_t>(row) >= m_itemTags.size()) return;
        if (!m_itemPickable[static_cast<size_t>(row)]) return;
        const int32_t window = m_itemsWindow;
        const int32_t tag = m_itemTags[static_cast<size_t>(row)];
        WindowMenuModel::menuSelected(window, tag);
        // The same item can be picked again.
        table.selectRow(-1);
    });
    if (m_windowsPopup) {
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(m_windowsPopup->sdlWindow(), &x, &y);
        // Placed flush with the right edge of the windows popup: with that popup at x = 4, this
        // one starts at 324.
        SDL_SetWindowPosition(m_itemsPopup->sdlWindow(), x + kPopupWidth, y);
    }
    m_itemsPopup->show();
}

void MenuBarWindowSDL::closePopups() {
    m_itemsList = nullptr;
    m_windowsList = nullptr;
    m_itemsPopup.reset();
    m_windowsPopup.reset();
}

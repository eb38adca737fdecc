#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DialogButton;
class DialogTable;
class DialogWindow;
class WindowMenuModel;

// The client's own menu bar for the host windows' menus: a strip at the top
// of display 0, shown while some window has a menu, whose one entry is the
// windows menu. Choosing a window there opens that window's items as a popup
// list; picking an enabled item sends its command. Main thread only.
class MenuBarWindowSDL {
public:
    MenuBarWindowSDL();
    ~MenuBarWindowSDL();
    MenuBarWindowSDL(const MenuBarWindowSDL&) = delete;
    MenuBarWindowSDL& operator=(const MenuBarWindowSDL&) = delete;

    // Redraws from the model; the bar goes away with the last window entry.
    void refresh(const WindowMenuModel& model);
    bool isShown() const { return m_bar != nullptr; }

    // The windows menu as a popup (row per visible window entry).
    void openWindowsMenu(const WindowMenuModel& model);
    // The window's items as a popup.
    void openWindowItems(const WindowMenuModel& model, int32_t windowId);
    void closePopups();

    DialogWindow* bar() const { return m_bar.get(); }
    DialogButton* windowsButton() const { return m_windowsButton; }
    DialogTable* windowsList() const { return m_windowsList; }
    DialogTable* itemsList() const { return m_itemsList; }

private:
    std::unique_ptr<DialogWindow> m_bar;
    std::unique_ptr<DialogWindow> m_windowsPopup;
    std::unique_ptr<DialogWindow> m_itemsPopup;
    DialogButton* m_windowsButton = nullptr;  // owned by the bar
    DialogTable* m_windowsList = nullptr;     // owned by its popup
    DialogTable* m_itemsList = nullptr;       // owned by its popup
    std::vector<int32_t> m_windowIds;         // by row of the windows list
    std::vector<int32_t> m_itemTags;          // by row; unpickable rows hold no tag
    std::vector<bool> m_itemPickable;
    int32_t m_itemsWindow = 0;
};

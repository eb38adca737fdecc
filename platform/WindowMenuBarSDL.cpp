/*
 * Applies menu changes of the host's windows to one model shared by the process and has the
 * menu-bar window show the result. buildWindowMenuBar must run first, since it sets the flag that
 * usable tests. The operations that change an entry then share one pattern: check the window and
 * its model entry, change the model, and refresh the bar through changed. reset returns everything
 * to the state before the first build.
 */
#include "WindowMenuBarSDL.h"

#include <memory>

#include "LocalizedStrings.h"
#include "MenuBarWindowSDL.h"
#include "WindowMenuModel.h"

namespace {

// Made at the first window creation; main thread only.
struct MenuState {
    // Kept apart from bar: this flag opens the operations, while changed tests the bar itself.
    bool made = false;
    std::unique_ptr<MenuBarWindowSDL> bar;
};

MenuState& state() {
    static MenuState s;
    return s;
}

std::string untitledText() {
    // Zero-filled, so the text is terminated even if the lookup writes nothing.
    char buffer[256] = {};
    getLocalizedString("APP_MENU_UNTITLED", buffer, sizeof(buffer));
    return buffer;
}

}  // namespace

bool WindowMenuBarSDL::usable(SDL_Window* window) { return window != nullptr && state().made; }

void WindowMenuBarSDL::changed() {
    // Without a bar the model still changes; only the display is skipped.
    if (state().bar) state().bar->refresh(WindowMenuModel::instance());
}

bool WindowMenuBarSDL::windowsMenuExists() { return state().made; }

const WindowMenuModel& WindowMenuBarSDL::model() { return WindowMenuModel::instance(); }

MenuBarWindowSDL* WindowMenuBarSDL::presenter() { return state().bar.get(); }

void WindowMenuBarSDL::reset() {
    // The bar is closed before the model is cleared, and no refresh follows, as there is nothing
    // left to show.
    state().bar.reset();
    state().made = false;
    WindowMenuModel::instance().clear();
}

void WindowMenuBarSDL::buildWindowMenuBar(SDL_Window* window, bool hasMenu, int32_t windowId) {
    MenuState& s = state();
    if (!s.made) {
        s.made = true;
        s.bar = std::make_unique<MenuBarWindowSDL>();
    }
    // Checked after the bar is made, so even a first window without a menu creates the bar; it
    // just gets no entry.
    if (window == nullptr || !hasMenu) return;
    // The placeholder title stands until setMenuTitle supplies the real one.
    WindowMenuModel::instance().addWindow(windowId, untitledText());
    changed();
}

void WindowMenuBarSDL::removeMenu(SDL_Window* window, int32_t windowId) {
    // A window created without a menu has no entry, so it causes no refresh either.
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    WindowMenuModel::instance().removeWindow(windowId);
    changed();
}

// Serves both directions: WindowMAC::show passes its own visible flag through.
void WindowMenuBarSDL::hideMenu(SDL_Window* window, int32_t windowId, bool visible) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    WindowMenuModel::instance().hideWindow(windowId, visible);
    changed();
}

void WindowMenuBarSDL::setMenuTitle(SDL_Window* window, int32_t windowId, const std::string& utf8Title) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    WindowMenuModel::instance().setWindowTitle(windowId, utf8Title);
    changed();
}

void WindowMenuBarSDL::insertMenuItem(SDL_Window* window, int32_t windowId, bool replace, int32_t item,
                                      bool byPosition, const DisplayObjectTables::MenuItemRecord& record) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    // With replace set or not, the path is the same; the model makes the distinction.
    WindowMenuModel::instance().insertItem(windowId, replace, item, byPosition, record);
    changed();
}

void WindowMenuBarSDL::removeMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    // item and flags are passed on undecoded, here and in the operations below.
    WindowMenuModel::instance().removeItem(windowId, item, flags);
    changed();
}

void WindowMenuBarSDL::enableMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    WindowMenuModel::instance().enableItem(windowId, item, flags);
    changed();
}

void WindowMenuBarSDL::checkMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags) {
    if (!usable(window) || WindowMenuModel::instance().window(windowId) == nullptr) return;
    WindowMenuModel::instance().checkItem(windowId, item, flags);
    // The model's result is not looked at, so the bar refreshes even when no item was changed.
    changed();
}

void WindowMenuBarSDL::findMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags) {
    // The host only asks whether the item is there; nothing changes.
    if (!usable(window)) return;
    (void)WindowMenuModel::instance().findItem(windowId, item, flags);
}

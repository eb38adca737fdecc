#pragma once

#include <cstdint>
#include <string>

#include "DisplayObjectTables.h"

struct SDL_Window;
class MenuBarWindowSDL;
class WindowMenuModel;

// The host windows' menus on this desktop: what a window and the host's menu
// request change in the process's menu model, which the menu-bar window then
// shows. Every operation takes the window's SDL window and host id, and does
// nothing without an SDL window or before the first window made the windows
// menu; the model ignores windows created without a menu. Main thread only.
class WindowMenuBarSDL {
public:
    // At window creation; the first call in the process makes the windows menu.
    static void buildWindowMenuBar(SDL_Window* window, bool hasMenu, int32_t windowId);
    static void removeMenu(SDL_Window* window, int32_t windowId);
    static void hideMenu(SDL_Window* window, int32_t windowId, bool visible);
    static void setMenuTitle(SDL_Window* window, int32_t windowId, const std::string& utf8Title);

    static void insertMenuItem(SDL_Window* window, int32_t windowId, bool replace, int32_t item,
                               bool byPosition, const DisplayObjectTables::MenuItemRecord& record);
    static void removeMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags);
    static void enableMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags);
    static void checkMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags);
    static void findMenuItem(SDL_Window* window, int32_t windowId, int32_t item, int32_t flags);

    static bool windowsMenuExists();
    static const WindowMenuModel& model();
    // The menu-bar window; null before the windows menu exists.
    static MenuBarWindowSDL* presenter();
    // Before SDL shuts down: forgets every entry and closes the menu-bar
    // window; the next window creation starts again.
    static void reset();

private:
    static bool usable(SDL_Window* window);
    static void changed();
};

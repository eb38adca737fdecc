#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DisplayObjectTables.h"

// The host windows' menus as the client mirrors them: one windows menu with an
// entry per remote window that has a menu, each entry holding that window's
// items in the host's order. Pure state; a presenter draws it and reports the
// picked item through menuSelected. Main thread only.
class WindowMenuModel {
public:
    // The tag of the windows menu itself, the parent of every window entry.
    static constexpr int32_t kWindowsMenuTag = -1;
    static constexpr int32_t kSeparatorType = 2048;
    static constexpr int32_t kTextType = 0;
    static constexpr int32_t kByPosition = 0x400;

    struct Item {
        bool separator = false;
        int32_t tag = 0;
        std::string title;
        bool enabled = true;
        bool checked = false;
    };
    struct Window {
        int32_t windowId = 0;
        std::string title;
        bool hidden = false;
        std::vector<Item> items;
    };

    // The process's model.
    static WindowMenuModel& instance();

    // A window created with the menu flag gets an entry titled untitledText.
    void addWindow(int32_t windowId, const std::string& untitledText);
    void removeWindow(int32_t windowId);
    void hideWindow(int32_t windowId, bool visible);
    void setWindowTitle(int32_t windowId, const std::string& utf8Title);

    // Types 7 (replace false) and 8 (replace true) of the host's menu request.
    void insertItem(int32_t windowId, bool replace, int32_t item, bool byPosition,
                    const DisplayObjectTables::MenuItemRecord& record);
    void removeItem(int32_t windowId, int32_t item, int32_t flags);
    // Flags 0x1 or 0x2 disable the item, anything else enables it.
    void enableItem(int32_t windowId, int32_t item, int32_t flags);
    // Flag 0x8 checks the item, anything else clears it.
    void checkItem(int32_t windowId, int32_t item, int32_t flags);
    // By tag when the flags are 0, else by position; null when not found.
    const Item* findItem(int32_t windowId, int32_t item, int32_t flags) const;

    const std::vector<Window>& windows() const { return m_windows; }
    const Window* window(int32_t windowId) const;
    bool empty() const { return m_windows.empty(); }
    void clear() { m_windows.clear(); }

    // The window command a picked item stands for: false when it sends none.
    static bool commandFor(int32_t parentTag, int32_t tag, int32_t& window, int32_t& command);
    // Sends the picked item's command through the current session's display
    // component; false when nothing was sent.
    static bool menuSelected(int32_t parentTag, int32_t tag);

    // The host's item text (wide, up to length characters or its 0) as the
    // title: UTF-8 without its first "&".
    static std::string itemTitle(const wchar_t* text, int32_t length);

private:
    Window* find(int32_t windowId);
    // The index of the item named by flags (position or tag), or -1.
    static int32_t locate(const Window& window, int32_t item, bool byPosition);

    std::vector<Window> m_windows;
};

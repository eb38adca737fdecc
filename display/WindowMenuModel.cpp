/*
 * Keeps a list of window entries with their menu items, edits it as the host's menu requests
 * arrive, and turns a picked item into a window command. Edits find the window by id, then the
 * item by position or tag through locate, and do nothing when either is absent. A pick takes a
 * separate path: commandFor maps the two tags to a window and command, and menuSelected sends them
 * through the current session's display component without consulting the list.
 */
#include "WindowMenuModel.h"

#include <cwchar>

#include "DisplayClient.h"
#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"
#include "TextConverters.h"

namespace {

// Lies outside both tag ranges that commandFor passes through, so an item inside a window's entry
// cannot produce it.
constexpr int32_t kActivate = 0xFFF7;

}  // namespace

WindowMenuModel& WindowMenuModel::instance() {
    static WindowMenuModel model;
    return model;
}

// The pointer refers into m_windows and is good only until an entry is added or removed.
WindowMenuModel::Window* WindowMenuModel::find(int32_t windowId) {
    for (Window& w : m_windows)
        if (w.windowId == windowId) return &w;
    return nullptr;
}

const WindowMenuModel::Window* WindowMenuModel::window(int32_t windowId) const {
    for (const Window& w : m_windows)
        if (w.windowId == windowId) return &w;
    return nullptr;
}

void WindowMenuModel::addWindow(int32_t windowId, const std::string& untitledText) {
    // A repeated id keeps the existing entry with its title and items.
    if (find(windowId) != nullptr) return;
    Window w;
    w.windowId = windowId;
    w.title = untitledText;
    m_windows.push_back(std::move(w));
}

void WindowMenuModel::removeWindow(int32_t windowId) {
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->windowId == windowId) {
            m_windows.erase(it);
            return;
        }
    }
}

void WindowMenuModel::hideWindow(int32_t windowId, bool visible) {
    // The flag tells whether the window is visible, hence the inversion: true shows the entry
    // again.
    if (Window* w = find(windowId)) w->hidden = !visible;
}

void WindowMenuModel::setWindowTitle(int32_t windowId, const std::string& utf8Title) {
    if (Window* w = find(windowId)) w->title = utf8Title;
}

// Positions count separators, but a tag search skips them: a separator keeps tag 0 and would
// otherwise be taken for a text item whose command id is 0.
int32_t WindowMenuModel::locate(const Window& window, int32_t item, bool byPosition) {
    const int32_t count = static_cast<int32_t>(window.items.size());
    if (byPosition) return item >= 0 && item < count ? item : -1;
    for (int32_t i = 0; i < count; ++i)
        if (!window.items[static_cast<size_t>(i)].separator &&
            window.items[static_cast<size_t>(i)].tag == item)
            return i;
    return -1;
}

std::string WindowMenuModel::itemTitle(const wchar_t* text, int32_t length) {
    if (text == nullptr || length <= 0) return std::string();
    // wcsnlen stops at length, so the host's text need not end in a 0.
    const std::wstring wide(text, wcsnlen(text, static_cast<size_t>(length)));
    // Converted in two passes: the call without a buffer gives the size, the second one fills the
    // string.
    std::string out(utf32ToUtf8(wide.c_str(), nullptr), '\0');
    if (!out.empty()) utf32ToUtf8(wide.c_str(), &out[0]);
    // Only the first one goes: "&Save && Exit" becomes "Save && Exit".
    const size_t amp = out.find('&');
    if (amp != std::string::npos) out.erase(amp, 1);
    return out;
}

void WindowMenuModel::insertItem(int32_t windowId, bool replace, int32_t item, bool byPosition,
                                 const DisplayObjectTables::MenuItemRecord& record) {
    Window* w = find(windowId);
    if (w == nullptr) return;
    const int32_t count = static_cast<int32_t>(w->items.size());
    // By tag, the new item goes in front of the one found, or to the very front when the tag is
    // unknown. A replace that finds no target becomes a plain insertion.
    int32_t index = 0;
    int32_t target = -1;
    if (byPosition) {
        // A position past the end appends.
        index = item >= 0 && item <= count ? item : count;
        target = locate(*w, item, true);
    } else {
        target = locate(*w, item, false);
        index = target >= 0 ? target : 0;
    }
    // The new item takes over the erased one's index, which stays valid even at the end: replacing
    // index 4 of five leaves four items, and inserting at 4 appends.
    if (replace && target >= 0) w->items.erase(w->items.begin() + target);
    Item made;
    if (record.type == kSeparatorType) {
        made.separator = true;
    } else if (record.type == kTextType) {
        made.title = itemTitle(record.text, record.textLength);
        made.tag = record.commandId;
    } else {
        return;
    }
    const int32_t size = static_cast<int32_t>(w->items.size());
    if (index > size) index = size;
    w->items.insert(w->items.begin() + index, std::move(made));
}

void WindowMenuModel::removeItem(int32_t windowId, int32_t item, int32_t flags) {
    Window* w = find(windowId);
    if (w == nullptr) return;
    const int32_t i = locate(*w, item, (flags & kByPosition) != 0);
    if (i >= 0) w->items.erase(w->items.begin() + i);
}

void WindowMenuModel::enableItem(int32_t windowId, int32_t item, int32_t flags) {
    Window* w = find(windowId);
    if (w == nullptr) return;
    const int32_t i = locate(*w, item, (flags & kByPosition) != 0);
    // The position bit shares the flags word, so only the low two bits are tested: 0x401 disables
    // the item at a position, 0x400 enables it.
    if (i >= 0) w->items[static_cast<size_t>(i)].enabled = (flags & 0x3) == 0;
}

void WindowMenuModel::checkItem(int32_t windowId, int32_t item, int32_t flags) {
    Window* w = find(windowId);
    if (w == nullptr) return;
    const int32_t i = locate(*w, item, (flags & kByPosition) != 0);
    if (i >= 0) w->items[static_cast<size_t>(i)].checked = (flags & 0x8) != 0;
}

const WindowMenuModel::Item* WindowMenuModel::findItem(int32_t windowId, int32_t item, int32_t flags) const {
    const Window* w = window(windowId);
    if (w == nullptr) return nullptr;
    // Any non-zero flags select by position here, whereas the editing methods look at kByPosition
    // alone.
    const int32_t i = locate(*w, item, flags != 0);
    return i >= 0 ? &w->items[static_cast<size_t>(i)] : nullptr;
}

bool WindowMenuModel::commandFor(int32_t parentTag, int32_t tag, int32_t& window, int32_t& command) {
    // In the windows menu itself an item's tag is the id of the window to activate; deeper down
    // the parent's tag is the window id and the item's tag the command.
    if (parentTag == kWindowsMenuTag) {
        window = tag;
        command = kActivate;
        return true;
    }
    // Tags from 0xF000 to 0xFFF8, and those from 0xFFFF up, send nothing; for 0xF010 the result is
    // false and both outputs stay untouched.
    if ((tag >= 0xFFF9 && tag <= 0xFFFE) || tag <= 0xEFFF) {
        window = parentTag;
        command = tag;
        return true;
    }
    return false;
}

bool WindowMenuModel::menuSelected(int32_t parentTag, int32_t tag) {
    const int32_t session = currentSessionId.load();
    // Session 0 counts as no current session, so the pick is dropped before any lookup.
    if (session == 0 || !DisplayStateRegistry::exists()) return false;
    SessionDisplayState* state = DisplayStateRegistry::getInstance().findState(session);
    DisplayClient* client = state != nullptr ? state->getDisplayComponent() : nullptr;
    if (client == nullptr) return false;
    int32_t window = 0;
    int32_t command = 0;
    if (!commandFor(parentTag, tag, window, command)) return false;
    return client->sendWindowCommand(window, command, 0);
}

#pragma once

#include <memory>

#include "WindowSDL.h"

class TexturePresenterSDL;

// The refined top-level window: collects a dirty rectangle for its presenter,
// keeps minimised windows where they are and fits tall windows to the work area.
class WindowMAC : public WindowSDL {
public:
    struct Rect {
        int64_t left, top, right, bottom;
    };
    static constexpr int64_t kEmptyLow = 32000;
    static constexpr int64_t kEmptyHigh = -32000;

    WindowMAC();
    ~WindowMAC() override;

    void create(int64_t windowId, AbstractWindow* owner, DisplayClient* display, int32_t flags,
                int32_t extra) override;
    void setBounds(int64_t x, int64_t y, int64_t width, int64_t height) override;
    void show(bool visible, bool activate) override;
    void setTitle(const wchar_t* title, int32_t length) override;
    void showPending() override;
    void setFocus() override;
    void invalidate(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    void clearInvalidate() override;
    void restoreFocus();

    // The window's entry in the client's menu bar, when it was made with a menu.
    void findMenuItem(int32_t item, int32_t flags) override;
    void enableMenuItem(int32_t item, int32_t flags) override;
    void removeMenuItem(int32_t item, int32_t flags) override;
    void insertMenuItem(int32_t item, bool byPosition, const DisplayObjectTables::MenuItemRecord& record,
                        bool replace) override;
    void checkMenuItem(int32_t item, int32_t flags) override;

    Rect getDirtyRect() const { return m_dirty; }
    // The window's real place on screen: left, top, width, height.
    bool getWindowFrame(int32_t& x, int32_t& y, int32_t& w, int32_t& h);
    // The last repaint asked of the presenter, in window coordinates counted from the top.
    Rect getRedrawRect() const { return m_redraw; }
    bool isRedrawPending() const { return m_redrawPending; }
    void clearRedrawPending() { m_redrawPending = false; }
    // Asks the window's presenter to draw again (after the batch).
    void redrawWindowView();
    // Draws the window's dirty part of the session's backing store now.
    void drawView();

    // The session's window that last took the keyboard focus (null for none).
    static WindowMAC* getFocusWindow(int32_t sessionId);
    // The work area the clamp uses when the session's display state knows
    // none; empty (right < left) removes it.
    static void setWorkArea(int32_t sessionId, Rect area);

protected:
    void minimize() override;
    void restore() override;

private:
    void makeWindowKey();
    bool workArea(Rect& area) const;

    Rect m_dirty{kEmptyLow, kEmptyLow, kEmptyHigh, kEmptyHigh};
    Rect m_redraw{0, 0, 0, 0};
    bool m_redrawPending = false;
    std::unique_ptr<TexturePresenterSDL> m_presenter;  // made at the first drawing with "-metal"
};

/*
 * Declares a display source whose screens are given at construction and whose windows stay
 * readable through windows(), including those already destroyed.
 */
#pragma once

#include <string>
#include <vector>

#include "SessionDisplayInformation.h"

namespace zvtest {

// Screens of fixed sizes and desktop windows that are only recorded; installs
// itself for its lifetime.
class FixedDisplays : public SessionDisplayInformation {
public:
    struct Screen {
        SessionDisplayRect bounds;
        SessionDisplayRect usable;
        // When false, usableBounds fails for this screen while displayBounds still answers.
        bool usableKnown = true;
    };
    struct Window {
        SessionDisplayRect rect;
        std::string title;
        bool destroyed = false;
    };

    explicit FixedDisplays(std::vector<Screen> screens);
    ~FixedDisplays() override;

    int displayCount() override { return static_cast<int>(m_screens.size()); }
    bool displayBounds(int index, SessionDisplayRect& rect) override;
    bool usableBounds(int index, SessionDisplayRect& rect) override;
    void* createDesktopWindow(const SessionDisplayRect& rect, const std::string& title) override;
    bool windowSize(void* window, int32_t& w, int32_t& h) override;
    void destroyDesktopWindow(void* window) override;

    // A reference to the live list: windows made or destroyed later show up in it.
    const std::vector<Window>& windows() const { return m_windows; }

private:
    std::vector<Screen> m_screens;
    // Must not reallocate, because the handles given out point at its elements.
    std::vector<Window> m_windows;
    // What install() returned at construction, installed again by the destructor.
    SessionDisplayInformation* m_previous;
};

}  // namespace zvtest

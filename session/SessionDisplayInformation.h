#pragma once

#include <cstdint>
#include <string>

// A screen rectangle: position and size.
struct SessionDisplayRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// The screens and the desktop window as the session component sees them. The
// platform's implementation asks the windowing system on the main thread;
// tests install fixed displays.
class SessionDisplayInformation {
public:
    virtual ~SessionDisplayInformation() = default;
    virtual int displayCount() = 0;
    virtual bool displayBounds(int index, SessionDisplayRect& rect) = 0;
    virtual bool usableBounds(int index, SessionDisplayRect& rect) = 0;
    // A window made for the session (an opaque handle), null on failure.
    virtual void* createDesktopWindow(const SessionDisplayRect& rect, const std::string& title) = 0;
    virtual bool windowSize(void* window, int32_t& w, int32_t& h) = 0;
    // Paints the window white, shows that and destroys it.
    virtual void destroyDesktopWindow(void* window) = 0;

    // The installed one (not owned); null when none.
    static SessionDisplayInformation* get();
    // Answers the previous one.
    static SessionDisplayInformation* install(SessionDisplayInformation* information);
};

#pragma once

#include "SessionDisplayInformation.h"

// The screens and desktop windows of SDL, always asked on the main thread.
class SessionDisplayInformationSDL : public SessionDisplayInformation {
public:
    int displayCount() override;
    bool displayBounds(int index, SessionDisplayRect& rect) override;
    bool usableBounds(int index, SessionDisplayRect& rect) override;
    void* createDesktopWindow(const SessionDisplayRect& rect, const std::string& title) override;
    bool windowSize(void* window, int32_t& w, int32_t& h) override;
    void destroyDesktopWindow(void* window) override;
};

#pragma once

#include "DisplayInformation.h"

// The screens and desktop windows of SDL, always asked on the main thread.
class DisplayInformationSDL : public DisplayInformation {
public:
    int displayCount() override;
    bool displayBounds(int index, DisplayRect& rect) override;
    bool usableBounds(int index, DisplayRect& rect) override;
    void* createDesktopWindow(const DisplayRect& rect, const std::string& title) override;
    bool windowSize(void* window, int32_t& w, int32_t& h) override;
    void destroyDesktopWindow(void* window) override;
};

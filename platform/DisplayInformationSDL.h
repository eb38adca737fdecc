#pragma once

#include "DisplayInformation.h"

// The local screens and the Caps Lock state as SDL reports them. Input
// servicing during a batch takes the waiting window, key and mouse events
// from SDL's queue and hands them to the main loop's input handler.
class DisplayInformationSDL : public DisplayInformation {
public:
    int32_t getNumVideoDisplays() override;
    bool getDisplayBounds(int32_t index, Bounds& bounds) override;
    bool getDisplayUsableBounds(int32_t index, Bounds& bounds) override;
    bool isCapsLockOn() override;
    void serviceInput() override;
};

#pragma once

#include "DisplayInformation.h"

// The local screens and the Caps Lock state as SDL reports them. Input
// servicing during a batch only pumps SDL's queue: handing the taken events
// to the input translation is the input layer's part.
class DisplayInformationSDL : public DisplayInformation {
public:
    int32_t getNumVideoDisplays() override;
    bool getDisplayBounds(int32_t index, Bounds& bounds) override;
    bool getDisplayUsableBounds(int32_t index, Bounds& bounds) override;
    bool isCapsLockOn() override;
    void serviceInput() override;
};

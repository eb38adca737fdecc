#pragma once

#include <cstdint>

// The local screens and keyboard state as the windowing system reports them.
// The platform layer installs the real one; the built-in one knows no screens.
// Installed objects are not owned and must outlive their use.
class DisplayInformation {
public:
    struct Bounds {
        int32_t x = 0;
        int32_t y = 0;
        int32_t w = 0;
        int32_t h = 0;
    };

    virtual ~DisplayInformation();

    // Negative on failure.
    virtual int32_t getNumVideoDisplays();
    virtual bool getDisplayBounds(int32_t index, Bounds& bounds);
    virtual bool getDisplayUsableBounds(int32_t index, Bounds& bounds);
    virtual bool isCapsLockOn();
    // Lets local input be handled while a long request batch runs.
    virtual void serviceInput();

    static DisplayInformation& get();
    static DisplayInformation* install(DisplayInformation* information);
};

#pragma once

// The platform keyboard object a session display state keeps.
class AbstractDCKeyboard {
public:
    virtual ~AbstractDCKeyboard();
};

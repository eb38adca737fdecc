#pragma once

#include <cstdint>

#include "AbstractDCKeyboard.h"

// The session's keyboard object; it carries no behaviour of its own.
class KeyboardMAC : public AbstractDCKeyboard {
public:
    KeyboardMAC() = default;
    ~KeyboardMAC() override;

private:
    [[maybe_unused]] int32_t m_reserved = 0;
};

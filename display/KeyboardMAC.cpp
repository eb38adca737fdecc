/*
 * Defines the destructors of the keyboard base class and its subclass.
 */
#include "KeyboardMAC.h"

AbstractDCKeyboard::~AbstractDCKeyboard() = default;

KeyboardMAC::~KeyboardMAC() = default;

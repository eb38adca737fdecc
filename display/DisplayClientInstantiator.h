#pragma once

#include "CS_Class.h"

// The class object of the display component, version 4.0.11.0.
class DisplayClientInstantiator : public CS_Class {
public:
    DisplayClientInstantiator();
    ~DisplayClientInstantiator() override;

    // A new DisplayClient; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) override;
};

// Starts the component server once more and registers the display class
// unless it is known already; the session state registry is made first.
// False when the server cannot start or the class cannot be registered.
bool registerDisplayClientClass();
// Unregisters and deletes the class object, then stops the server once.
void unregisterDisplayClientClass();

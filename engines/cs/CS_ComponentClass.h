#pragma once

#include "CS_Class.h"

// The class object of the plain component, version 4.0.4.0.
class CS_ComponentClass : public CS_Class {
public:
    CS_ComponentClass();
    ~CS_ComponentClass() override;

    // A new CS_Component; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) override;
};

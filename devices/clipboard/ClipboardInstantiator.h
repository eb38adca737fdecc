#pragma once

#include "CS_Class.h"

// The class object of the clipboard component: version 4.0.2.0, dispatch mode 9.
class ClipboardInstantiator : public CS_Class {
public:
    ClipboardInstantiator();
    ~ClipboardInstantiator() override;
    int getDispatchMode() override { return 9; }
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;
};

// Starts the component server and registers the class; false when it fails or is registered already.
bool registerClipboardClientClass();
// Removes and deletes the class, then stops the server once.
bool unregisterClipboardClientClass();

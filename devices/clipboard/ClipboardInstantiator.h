#pragma once

#include "CS_CountedClass.h"

// The class object of the clipboard component: version 4.0.2.0, dispatch mode 9.
class ClipboardInstantiator : public CS_CountedClass {
public:
    ClipboardInstantiator();
    ~ClipboardInstantiator() override;
    int getDispatchMode() override { return 9; }

protected:
    CS_ComponentNode* makeInstance() override;
};

// Starts the component server and registers the class; false when it fails or is registered already.
bool registerClipboardClientClass();
// Removes and deletes the class, then stops the server once.
bool unregisterClipboardClientClass();

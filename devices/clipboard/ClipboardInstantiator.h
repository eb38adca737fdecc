#pragma once

#include <mutex>

#include "CS_Class.h"

// The class object of the clipboard component: version 4.0.2.0, dispatch mode 9.
class ClipboardInstantiator : public CS_Class {
public:
    ClipboardInstantiator();
    ~ClipboardInstantiator() override;
    int getDispatchMode() override { return 9; }
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;
    // Deletes the class object now, or when its last component is released.
    void giveUp();

private:
    std::mutex m_mutex;
    int m_instances = 0;
    bool m_givenUp = false;
};

// Starts the component server and registers the class; false when it fails or is registered already.
bool registerClipboardClientClass();
// Removes and deletes the class, then stops the server once.
bool unregisterClipboardClientClass();

#pragma once

#include <atomic>

#include "CS_Class.h"
#include "CS_Component.h"

// The client half of the browser plug-in bridge as the framework knows it: the
// class name, and the component made while no plug-in loader is installed,
// which refuses every request of its own with a clear error. The variant that
// loads the plug-in lives with the device components and installs its maker
// here, so that the framework does not depend on them.
class BrowserComponentClient : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::BrowserComponentClient";

    BrowserComponentClient();
    ~BrowserComponentClient() override;

    // Logs why and refuses the request (11113), as for an unknown id.
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;
};

// The class object of the browser plug-in component, version 4.0.1.0.
class BrowserComponentClientClass : public CS_Class {
public:
    // Makes the installed variant; may throw.
    typedef CS_Component* (*Maker)();

    BrowserComponentClientClass();
    ~BrowserComponentClientClass() override;

    // The maker of the component that carries the plug-in calls (null: back to
    // the refusing one). Process-wide; answers the previous maker.
    static Maker installMaker(Maker maker);

    // A new component from the installed maker, else the refusing one; null
    // when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) override;

private:
    static std::atomic<Maker> s_maker;
};

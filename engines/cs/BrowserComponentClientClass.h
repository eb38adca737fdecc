#pragma once

#include "CS_Class.h"
#include "CS_Component.h"

// The client half of the browser plug-in bridge. This client carries no
// browser plug-in calls: the component exists so that the host can make it,
// and it refuses every request of its own with a clear error.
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
    BrowserComponentClientClass();
    ~BrowserComponentClientClass() override;

    // A new BrowserComponentClient; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) override;
};

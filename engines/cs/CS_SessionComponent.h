#pragma once

#include "CS_Class.h"
#include "CS_Component.h"

// A component that belongs to one session rather than to the connection as a
// whole: every time the peer resumes it, it has its parent's class factory make
// its remote half anew, under its own id, before it resumes its children.
class CS_SessionComponent : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_SessionComponent";

    CS_SessionComponent();
    ~CS_SessionComponent() override;

    // Empty while suspended.
    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    // Remakes the remote half, then resumes like any component. False, with the
    // component suspended again, when either fails (the thread's record stays
    // for the resume request's answer).
    bool onResume(const ClientRoles& roles) override;
};

// The class object of the session component, version 4.0.0.0.
class CS_SessionComponentClass : public CS_Class {
public:
    CS_SessionComponentClass();
    ~CS_SessionComponentClass() override;

    // A new CS_SessionComponent; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) override;
};

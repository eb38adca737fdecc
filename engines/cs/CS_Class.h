#pragma once

#include "CS_Version.h"

class CS_ComponentNode;

// The class object of a component class, registered with the component server
// under its class identifier: it knows the class's version, makes and releases
// instances and decides whether a peer's version of the class can talk to it.
// A plain object, deleted by whoever unregisters it.
class CS_Class {
public:
    // Version 0.0.0.0.
    CS_Class() = default;
    explicit CS_Class(const CS_Version& version) : m_version(version) {}
    virtual ~CS_Class();
    CS_Class(const CS_Class&) = delete;
    CS_Class& operator=(const CS_Class&) = delete;

    virtual int getDispatchMode() { return 2; }
    // The peer's major and minor numbers must equal ours; revision and build may differ.
    virtual bool isCompatible(const CS_Version& peer);
    // A new component of the class.
    virtual CS_ComponentNode* newInstance() = 0;
    // Destroys a component that newInstance made.
    virtual bool release(CS_ComponentNode* component) = 0;

    const CS_Version& getVersion() const { return m_version; }

    // Whether the peer's version of the class (asked of the component) suits the
    // registered class object: 3015 for a null argument, 11043 without a peer
    // version, 11042 when the class is not registered.
    static bool checkCompatibility(const wchar_t* classIdentifier, CS_ComponentNode* component);

private:
    CS_Version m_version;
};

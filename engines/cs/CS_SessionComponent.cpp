/*
 * Resumes a component by having its parent's class factory make the remote half first and letting
 * the base class resume after that. Failures on the way are caught in onResume, which suspends the
 * component again and answers false. The class object creates and deletes such components.
 */
#include "CS_SessionComponent.h"

#include "CS_ClassFactory.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CS_Version.h"

CS_SessionComponent::CS_SessionComponent() = default;

CS_SessionComponent::~CS_SessionComponent() = default;

CS_RCPtr<CS_Channel*> CS_SessionComponent::getChannel(bool create) {
    if (isSuspended()) return CS_RCPtr<CS_Channel*>();
    return CS_Component::getChannel(create);
}

bool CS_SessionComponent::onResume(const ClientRoles& roles) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        const wchar_t* remote = getRemoteClassName();
        // Each raise here must leave the block, since the lines below use the parent and the
        // factory without testing them again.
        if (remote == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        CS_RCPtr<CS_Component*> parent = getParentComponent();
        if (!parent) csfail::raise(CS_ERR_CHILD_NOT_FOUND, getProgramMonitor());
        if (getClassObject() == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        CS_RCPtr<CS_ClassFactoryNode*> node = parent->getClassFactory(getLocalClassName(), remote, true);
        CS_ClassFactory* factory = dynamic_cast<CS_ClassFactory*>(node.get());
        if (factory == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        // The peer factory makes the remote half under this component's id.
        factory->newRemoteInstance(getId());
        // The base resumes only once the remote half exists; a false from it is sent to the same
        // handler as the checks above.
        if (!CS_Component::onResume(roles)) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 0x40000009u);
    }
    if (!failed) return true;
    setSuspended(true);
    const wchar_t* local = getLocalClassName();
    // The frame is added after the component is suspended, and a null class name is replaced by a
    // word because it is printed as text.
    csfail::frame(error, 0x40000010u,
                  L"Stack Trace: CS_SessionComponent::onResume(clientRoles = %d, localClassName = %ls)",
                  roles.getRoles(), local != nullptr ? local : L"null");
    return false;
}

CS_SessionComponentClass::CS_SessionComponentClass() : CS_Class(CS_Version(4, 0, 0, 0)) {}

CS_SessionComponentClass::~CS_SessionComponentClass() = default;

CS_ComponentNode* CS_SessionComponentClass::newInstance() {
    try {
        return new CS_SessionComponent();
    } catch (...) {
        // Covers a failed allocation as well as a constructor that throws.
        return nullptr;
    }
}

bool CS_SessionComponentClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    // Deletes through the node type, so that type's destructor has to be virtual.
    delete component;
    return true;
}

/*
 * Decides whether two ends of a component class can talk: the component supplies the peer's
 * version, the component server the registered class object, whose isCompatible judges.
 */
#include "CS_Class.h"

#include "CS_ComponentNode.h"
#include "CS_Failure.h"
#include "CS_ServerServices.h"

CS_Class::~CS_Class() = default;

bool CS_Class::isCompatible(const CS_Version& peer) {
    return peer.getMajor() == m_version.getMajor() && peer.getMinor() == m_version.getMinor();
}

bool CS_Class::checkCompatibility(const wchar_t* classIdentifier, CS_ComponentNode* component) {
    if (classIdentifier == nullptr || component == nullptr)
        csfail::raise(CS_ERR_NULL_ARGUMENT, csfail::processMonitor());
    CS_RCPtr<CS_ProgramMonitor*> monitor = component->getProgramMonitor();
    CS_Version peer;
    // Asked before the class lookup, so this error wins when both are lacking.
    if (!component->getClassVersion(classIdentifier, peer)) csfail::raise(CS_ERR_NO_PEER_VERSION, monitor);
    CS_ServerServices* server = CS_ServerServices::get();
    CS_Class* classObject = nullptr;
    if (server == nullptr || !server->findClass(classIdentifier, classObject) || classObject == nullptr) {
        csfail::raise(CS_ERR_CLASS_NOT_REGISTERED, monitor);
    }
    return classObject->isCompatible(peer);
}

/*
 * Asks the peer process to make the factory for a pair of classes. The two classes are checked
 * first, through version lookups on the sending component and the local class object, and only
 * when they suit each other is the request opened and written. Failures from either stage end in
 * one handler, which adds a stack frame with the arguments and throws again, so the caller gets an
 * exception and never a status.
 */
#include "CS_ClassFactoryNode.h"

#include "CS_Channel.h"
#include "CS_Class.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_ServerServices.h"
#include "CS_Version.h"

namespace {

constexpr uint32_t kFlagsError = 0x40000002u;

// Null names are among the failures being reported, so the stack frame needs printable text in
// their place.
const wchar_t* orNull(const wchar_t* text) { return text != nullptr ? text : L"Null"; }

// Adds the class name to the failure on the monitor, then throws, so code after a call may rely on
// the lookup having succeeded.
[[noreturn]] void lookupFailed(const CS_RCPtr<CS_ProgramMonitor*>& monitor, const wchar_t* format,
                               const wchar_t* className) {
    csfail::frame(monitor, kFlagsError, format, className);
    csfail::rethrow(monitor);
}

}  // namespace

CS_ClassFactoryNode::~CS_ClassFactoryNode() = default;

void CS_ClassFactoryNode::createClassFactoryPeer(CS_Component* sender, int32_t id,
                                                 const wchar_t* localClassName,
                                                 const wchar_t* remoteClassName) {
    // A null sender is itself an error to report, so the process monitor stands in for the
    // sender's.
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        sender != nullptr ? sender->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor();
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (sender == nullptr || id == 0 || localClassName == nullptr || remoteClassName == nullptr) {
            csfail::raise(CS_ERR_NULL_ARGUMENT, monitor);
        }
        static const wchar_t* const kRemoteLookup =
            L"Failed to lookup the version of the %s class in the remote process. The class may not be "
            L"registered "
            L"in that process.";
        // The peer's CS_Component version is fetched up front because its revision decides the
        // request's layout further down.
        CS_Version peerComponent;
        if (!sender->getClassVersion(CS_Component::kClassName, peerComponent)) {
            lookupFailed(monitor, kRemoteLookup, CS_Component::kClassName);
        }
        CS_ServerServices* services = CS_ServerServices::get();
        CS_Class* classObject = nullptr;
        if (services == nullptr || !services->findClass(localClassName, classObject) ||
            classObject == nullptr) {
            lookupFailed(monitor,
                         L"Failed to lookup the %s class. The class may not be registered in this process.",
                         localClassName);
        }
        CS_Version peerRemote;
        if (!sender->getClassVersion(remoteClassName, peerRemote))
            lookupFailed(monitor, kRemoteLookup, remoteClassName);
        // Checked before the request exists, so an incompatible pair sends nothing.
        if (!classObject->isCompatible(peerRemote)) csfail::raise(CS_ERR_CLASS_INCOMPATIBLE, monitor);

        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(sender), CS_REQ_CREATE_CLASS_FACTORY);
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        channel->writeInt(id);
        // The receiver's local class is our remote one, and the other way round.
        channel->writeUTF(remoteClassName);
        channel->writeUTF(localClassName);
        // The extra field depends on the peer's revision: at 0 the request ends after the id and
        // two names, at 1 or more the version follows.
        if (peerComponent.getRevision() > 0) classObject->getVersion().write(channel.get());
        request.flush();
        request.end();
    } catch (...) {
        failed = true;
        error = csfail::caught(monitor, 0x40000009u);
    }
    if (!failed) return;
    csfail::frame(
        error, 0x40000008u,
        L"Stack Trace: CS_ClassFactory::createClassFactoryPeer (componentID = %d, localClassName = %ls, "
        L"remoteClass = %ls)",
        id, orNull(localClassName), orNull(remoteClassName));
    csfail::rethrow(error);
}

/*
 * Makes component instances together with a peer factory at the other end of a connection.
 * initialize fixes the class names, loadClass loads the local class and settles versions with the
 * peer, and newInstance builds an instance here and asks the peer for one under the same id.
 * processRequest serves the same requests when the peer sends them. Most methods catch an error,
 * add a stack frame to its monitor, and then rethrow it or answer false.
 */
#include "CS_ClassFactory.h"

#include <new>
#include <vector>

#include "CS_Channel.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_ServerServices.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kFlagsDebug = 0x40000008u;
constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kFlagsRecorded = 0x4000000Au;
constexpr uint32_t kFlagsCaughtWarning = 0x4000000Cu;
constexpr uint32_t kFlagsCatchAll = 0x40000009u;

// Keeps a null pointer away from the %ls formats of the traces.
const wchar_t* orNull(const wchar_t* text) { return text != nullptr ? text : L"null"; }

// One byte, 1 or 0, which the asking side takes with readBoolean.
void writeBoolean(const CS_RCPtr<CS_Channel*>& channel, bool value) { channel->writeByte(value ? 1 : 0); }

}  // namespace

CS_ClassFactory::CS_ClassFactory() = default;

CS_ClassFactory::~CS_ClassFactory() = default;

const wchar_t* CS_ClassFactory::getProductLocalClassName() const {
    // Null until initialize has stored the names. The acquire load pairs with the release store
    // there, so whoever sees the flag set also sees the finished string. The pointer leads into
    // the member and must not outlive the factory.
    return m_hasLocal.load(std::memory_order_acquire) ? m_local.c_str() : nullptr;
}

const wchar_t* CS_ClassFactory::getProductRemoteClassName() const {
    // m_hasLocal is tested first because its release store also publishes m_hasRemote and
    // m_remote.
    return m_hasLocal.load(std::memory_order_acquire) && m_hasRemote ? m_remote.c_str() : nullptr;
}

int32_t CS_ClassFactory::getDispatchMode(CS_RequestId requestId) {
    // Replies have a fixed mode; other requests get the one that initialize took from the class
    // object.
    if (requestId == CS_REQ_REPLY) return 3;
    return m_dispatchMode.load(std::memory_order_acquire);
}

// --- set-up -------------------------------------------------------------------------------

bool CS_ClassFactory::initialize(const wchar_t* localClassName, const wchar_t* remoteClassName) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_ClassFactoryNode::initialize();
        if (localClassName == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        // The names are set once, before the factory makes or answers anything.
        if (!m_hasLocal.load(std::memory_order_acquire)) {
            try {
                m_local = localClassName;
                // Without a remote name the factory works locally: newInstance sends no request
                // and loadClass exchanges no versions.
                if (remoteClassName != nullptr) {
                    m_remote = remoteClassName;
                    m_hasRemote = true;
                }
            } catch (const std::bad_alloc&) {
                csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
            }
            // Stored last, so no reader meets half-set names. When copying a name fails, the flag
            // stays false and a later initialize can try again.
            m_hasLocal.store(true, std::memory_order_release);
        }
        // Looks among the registered classes without loading. The names stay set when this fails,
        // so loadClass can still bring the class in later.
        CS_Class* classObject = findLocalClass(false);
        if (classObject == nullptr) csfail::raise(CS_ERR_FACTORY_CLASS_NOT_FOUND, getProgramMonitor());
        m_dispatchMode.store(classObject->getDispatchMode(), std::memory_order_release);
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 9u);
    }
    if (!failed) return true;
    if (csfail::lastErrorId(error) == CS_ERR_FACTORY_CLASS_NOT_FOUND && error) {
        error->recordArgument(kFlagsRecorded, CS_MODULE_FRAMEWORK, localClassName);
    }
    csfail::frame(error, kFlagsDebug,
                  L"Stack Trace: CS_ClassFactory::initialize (localClassName = %ls, remoteClassName = %ls)",
                  orNull(localClassName), orNull(remoteClassName));
    return false;
}

// Finds the local class object and keeps it in m_classObject, so later calls skip the search. A
// failed search is not kept: the next call looks again, and with load set it also has the
// component server load the class before a second lookup.
CS_Class* CS_ClassFactory::findLocalClass(bool load) {
    CS_Class* kept = m_classObject.load(std::memory_order_acquire);
    if (kept != nullptr || !m_hasLocal.load(std::memory_order_acquire)) return kept;
    CS_Class* found = nullptr;
    CS_ServerServices* services = CS_ServerServices::get();
    // A failed lookup resets the pointer, so nothing it may have written there is used.
    if (services == nullptr || !services->findClass(m_local.c_str(), found)) found = nullptr;
    if (found == nullptr && load) {
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        if (server != nullptr && server->loadClass(m_local.c_str()) &&
            !server->findClass(m_local.c_str(), found)) {
            found = nullptr;
        }
    }
    if (found != nullptr) m_classObject.store(found, std::memory_order_release);
    return found;
}

// Makes sure of the local class first, then of the peer's version, and compares the two last. The
// peer is asked only when its version is not already known from an earlier exchange. A failure is
// recorded on the monitor and answered with false.
bool CS_ClassFactory::loadClass(bool exchange) {
    bool failed = false;
    int32_t peerError = 0;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_Class* classObject = findLocalClass(true);
        if (classObject == nullptr) {
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            csfail::situation(monitor, kFlagsRecorded, CS_ERR_FACTORY_CLASS_NOT_FOUND, L"%ls",
                              orNull(getProductLocalClassName()));
            csfail::rethrow(monitor);
        }
        const wchar_t* remote = getProductRemoteClassName();
        // With exchange off or no remote name, true means just that the local class was found.
        if (exchange && remote != nullptr) {
            CS_Version peer;
            bool known = false;
            try {
                known = getClassVersion(remote, peer);
            } catch (...) {
                known = false;  // no map to learn it from: ask the peer
            }
            if (!known) {
                CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kVersionRequest);
                CS_RCPtr<CS_Channel*> channel = request.getChannel();
                // Our class name, our version and the peer's class name go out in the order in
                // which handleVersionExchange reads them.
                channel->writeUTF(m_local.c_str());
                classObject->getVersion().write(channel.get());
                channel->writeUTF(remote);
                CS_InRequest reply(request);
                request.waitForReply(reply, veltrane::TimeScale::scaled(kVersionExchangeTimeoutMs));
                // The answer starts with a boolean. After true comes the peer's version, after
                // false the peer's error id as an int.
                bool ok = channel->readBoolean();
                if (ok) {
                    peer.read(channel.get());
                } else {
                    peerError = channel->readInt();
                }
                // Both requests are ended before a refusal is raised, so the error does not leave
                // them open.
                request.end();
                reply.end();
                if (!ok) csfail::raise(CS_ERR_PEER_VERSION_REFUSED, getProgramMonitor());
                // Failing to store the version is just a warning, since this call goes on with the
                // copy in hand; a later loadClass would have to ask again.
                if (!setClassVersion(remote, peer)) {
                    if (CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor()) {
                        monitor->reportSituation(kFlagsCaughtWarning, CS_MODULE_FRAMEWORK,
                                                 CS_ERR_PEER_VERSION_NOT_STORED, L"%ls", remote);
                    }
                }
            }
            // Checked for a remembered version as well as for one just received.
            if (!classObject->isCompatible(peer))
                csfail::raise(CS_ERR_CLASS_INCOMPATIBLE, getProgramMonitor());
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsRecorded);
    }
    if (!failed) return true;
    // The refusal is raised before the peer's error id can be attached, so the class name and that
    // id are added here.
    if (error && csfail::lastErrorId(error) == CS_ERR_PEER_VERSION_REFUSED) {
        error->recordArgument(kFlagsRecorded, CS_MODULE_FRAMEWORK, orNull(getProductRemoteClassName()));
        error->recordArgument(kFlagsRecorded, CS_MODULE_FRAMEWORK, peerError);
    }
    csfail::frame(error, kFlagsDebug, L"CS_ClassFactory::loadClass() localClass = %ls, remoteClass = %ls",
                  orNull(getProductLocalClassName()), orNull(getProductRemoteClassName()));
    return false;
}

void CS_ClassFactory::createPeer() {
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    CS_ClassFactoryNode::createClassFactoryPeer(parent.get(), getId(), getProductLocalClassName(),
                                                getProductRemoteClassName());
    // Set after the call has returned, so an exception leaves it false. onSuspend clears it again.
    m_peerCreated.store(true, std::memory_order_release);
}

// --- instances ----------------------------------------------------------------------------

CS_RCPtr<CS_Component*> CS_ClassFactory::newInstance(int32_t id) {
    CS_RCPtr<CS_Component*> made;
    CS_IdManager* ids = nullptr;
    bool allocated = false;
    // These two flags steer the clean-up. If id 0 led to 57 and the local build fails, 57 is
    // freed; if the request to the peer fails, 57 stays taken, because the peer may already have
    // an instance under it.
    bool remoteAsked = false;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_Component*> parent = getParentComponent();
        if (!parent) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        // Id 0 asks for a fresh id from the parent's id manager. A missing manager and an answer
        // of 0 both count as having none.
        if (id == 0) {
            ids = parent->getIdManager();
            uint32_t next = ids != nullptr ? ids->allocate() : 0;
            if (next == 0) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
            id = static_cast<int32_t>(next);
            allocated = true;
        }
        // Built here first, so the peer is not asked to match an instance that could not be made.
        newInstanceImpl(id, made);
        if (!made) csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
        if (getProductRemoteClassName() != nullptr) {
            // Set before sending, because a request that throws may still have reached the peer.
            remoteAsked = true;
            newRemoteInstance(id);
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return made;
    if (made) {
        // Reached with an instance when the request to the peer failed: the local half is
        // withdrawn so that it does not stay without its counterpart.
        made->release(kReleaseLocal, 13);
        made = nullptr;
    }
    // Only an id this call took, and only while the peer cannot have used it.
    if (allocated && !remoteAsked) ids->free(static_cast<uint32_t>(id));
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_ClassFactory::newInstance(id = %d)", id);
    csfail::rethrow(error);
}

// Builds the local instance for newInstance as well as for a peer's request. It sends no
// new-instance request itself, so one coming from the peer is not echoed back. The out parameter
// is filled once the instance is initialized and is null on every other way out.
void CS_ClassFactory::newInstanceImpl(int32_t id, CS_RCPtr<CS_Component*>& made) {
    made = nullptr;
    CS_RCPtr<CS_Component*> component;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (getProductLocalClassName() == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        CS_Class* classObject = findLocalClass(false);
        if (classObject == nullptr) csfail::raise(CS_ERR_FACTORY_CLASS_NOT_FOUND, getProgramMonitor());
        CS_ComponentNode* node = nullptr;
        try {
            node = classObject->newInstance();
        } catch (...) {
            // An exception here counts like a null answer: nothing is thrown, made stays null, and
            // both callers raise CS_ERR_CREATE_FAILED.
            node = nullptr;
        }
        if (node != nullptr) {
            CS_Component* instance = dynamic_cast<CS_Component*>(node);
            if (instance == nullptr) {
                // An object that is no CS_Component goes back to the class object that made it,
                // and made stays null.
                classObject->release(node);
            } else {
                // Held before onCreate runs, so the error path can still reach the instance if
                // onCreate or initialize throws.
                component = instance;
                component->onCreate(CS_RCPtr<CS_Component*>(this), id, getProductLocalClassName(),
                                    getProductRemoteClassName(), classObject);
                component->initialize();
                made = component;
            }
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 0x40000001u);
    }
    if (!failed) return;
    // A half-made instance must not stay behind as a child.
    if (component && component->getParentComponent()) component->release(kReleaseLocal, 13);
    made = nullptr;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_ClassFactory::newInstanceImpl(newId = %d)", id);
    csfail::rethrow(error);
}

// Sends just the id, since the peer factory builds from its own local class name. No reply is
// awaited: returning means the request went out, not that the peer made its instance.
void CS_ClassFactory::newRemoteInstance(int32_t id) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (getProductRemoteClassName() == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kNewInstanceRequest);
        request.getChannel()->writeInt(id);
        request.flush();
        request.end();
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsRecorded);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsRecorded, L"CS_ClassFactory::newRemoteInstance (id = %d)", id);
    csfail::rethrow(error);
}

// --- requests from the peer factory ---------------------------------------------------------

bool CS_ClassFactory::acceptsPeerId(int32_t id) {
    // Id 0 asks newInstance to choose an id, so it cannot name an instance.
    if (id == 0) return false;
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    CS_IdManager* ours = parent ? parent->getIdManager() : getIdManager();
    if (ours != nullptr) {
        uint32_t u = static_cast<uint32_t>(id);
        // Both bounds belong to our range. If it ran from 1 to 1000, the peer's 500 would be
        // refused because our own manager could hand it out, while 1001 would go on to the check
        // against the children.
        if (u >= ours->getMinimum() && u <= ours->getMaximum()) return false;
    }
    std::vector<int32_t> children;
    // When the children cannot be listed, a duplicate cannot be ruled out, so the id is refused.
    if (enumChildren(children) < 0) return false;
    for (int32_t child : children) {
        if (child == id) return false;
    }
    return true;
}

void CS_ClassFactory::handleNewInstance(CS_InRequest& request) {
    int32_t id = request.getChannel()->readInt();
    request.end();
    if (!acceptsPeerId(id)) {
        // Refused and reported; the request was read whole, so the channel stays in step.
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, kFlagsRecorded, CS_Component::CS_ERR_ADD_CHILD_FAILED, L"%d", id);
        csfail::frame(monitor, kFlagsDebug, L"CS_ClassFactory::processRequest(requestId: %d)",
                      static_cast<int32_t>(kNewInstanceRequest));
        csfail::report(monitor);
        return;
    }
    CS_RCPtr<CS_Component*> made;
    // Unlike a refused id, which is reported and dropped, a failed build raises an error that
    // processRequest passes on.
    newInstanceImpl(id, made);
    if (!made) csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
}

// Answers the version request that the peer's loadClass sends. It reads the request whole, looks
// up our class, remembers the sender's version and replies with our version or an error id.
// Compatibility is not judged here: the asking side does that with the version it gets back.
void CS_ClassFactory::handleVersionExchange(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    const wchar_t* senderLocal = request.readString();
    CS_Version senderVersion;
    senderVersion.read(channel.get());
    const wchar_t* ourClass = request.readString();
    request.end();

    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool failed = false;
    int32_t errorId = 0;
    CS_Version ours;
    try {
        CS_Class* classObject = nullptr;
        CS_ServerServices* services = CS_ServerServices::get();
        if (ourClass == nullptr || services == nullptr || !services->findClass(ourClass, classObject) ||
            classObject == nullptr) {
            csfail::raise(CS_ERR_FACTORY_CLASS_NOT_FOUND, monitor);
        }
        // Copied now, while the class object is at hand; it is sent once the sender's version has
        // been dealt with.
        ours = classObject->getVersion();
        CS_Version known;
        bool isKnown = false;
        try {
            isKnown = senderLocal != nullptr && getClassVersion(senderLocal, known);
        } catch (...) {
            isKnown = false;
        }
        // A version already known for the sender's class is kept, not replaced by the one just
        // received.
        if (!isKnown && !setClassVersion(senderLocal, senderVersion)) {
            csfail::situation(monitor, kFlagsCaughtWarning, CS_ERR_PEER_VERSION_NOT_STORED, L"%ls",
                              orNull(senderLocal));
            // Stricter than loadClass, where the same trouble is a warning: here the peer gets a
            // refusal.
            failed = true;
            errorId = CS_ERR_PEER_VERSION_NOT_STORED;
        }
    } catch (...) {
        failed = true;
        monitor = csfail::caught(monitor, kFlagsCatchAll);
        if (monitor) monitor->recordArgument(kFlagsRecorded, CS_MODULE_FRAMEWORK, orNull(ourClass));
        // The id of the caught error travels to the peer, which records it as an argument of its
        // own error.
        errorId = csfail::lastErrorId(monitor);
    }
    if (failed) {
        csfail::situation(monitor, kFlagsDebug, CS_ERR_VERSION_EXCHANGE_FAILED, L"%ls", orNull(senderLocal));
        csfail::report(monitor);
    }
    // The reply goes out after a failure too; without it the peer would sit in waitForReply until
    // its timeout ran out.
    CS_OutRequest reply(request);
    CS_RCPtr<CS_Channel*> out = reply.getChannel();
    writeBoolean(out, !failed);
    if (failed) {
        out->writeInt(errorId);
    } else {
        ours.write(out.get());
    }
    reply.flush();
    reply.end();
}

void CS_ClassFactory::processRequest(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        switch (requestId) {
            case kNewInstanceRequest:
                handleNewInstance(request);
                return;
            case kEndOnlyRequest2:
            case kEndOnlyRequest3:
                // Nothing is read from these two requests; they just have to be ended.
                request.end();
                return;
            case kVersionRequest:
                handleVersionExchange(request);
                return;
            default:
                // Ids this factory does not handle itself go to the base class.
                CS_ClassFactoryNode::processRequest(request);
                return;
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 9u);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsDebug, L"CS_ClassFactory::processRequest(requestId: %d)", requestId);
    csfail::rethrow(error);
}

bool CS_ClassFactory::onSuspend() {
    // Cleared before the base class runs, so it stays cleared even when suspending fails.
    m_peerCreated.store(false, std::memory_order_release);
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // A false answer is turned into an exception, so that both kinds of failure get the same
        // trace and end in false.
        if (!CS_ClassFactoryNode::onSuspend()) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 9u);
    }
    if (!failed) return true;
    csfail::frame(error, kFlagsDebug, L"CS_ClassFactory::onSuspend (): localClass = %ls",
                  orNull(getProductLocalClassName()));
    return false;
}

// --- class object ---------------------------------------------------------------------------

CS_ClassFactoryClass::CS_ClassFactoryClass() : CS_Class(CS_Version(4, 0, 0, 0)) {}

CS_ClassFactoryClass::~CS_ClassFactoryClass() = default;

// Answers null when the factory cannot be made, instead of throwing; newInstanceImpl treats the
// two alike.
CS_ComponentNode* CS_ClassFactoryClass::newInstance() {
    try {
        return new CS_ClassFactory();
    } catch (...) {
        return nullptr;
    }
}

// Deletes outright, so no counted pointer may hold the component any more. newInstanceImpl keeps
// to this by calling release before it has put the node into one.
bool CS_ClassFactoryClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

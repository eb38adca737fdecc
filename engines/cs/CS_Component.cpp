/*
 * Implements one node of a tree of components, where a component has a peer half at the far end of
 * a channel. A component gets its names, parent and id in onCreate and its child tables in
 * initialize, which takes the id range from the parent and so has to come second. Channels,
 * monitors, session objects and class versions are looked up towards the root, while life-cycle
 * hooks and releases run down through the children. Incoming requests enter through
 * processRequest, which picks a handler by request id; the sending methods write matching requests
 * and read the replies. The release runs through a one-time method that tells the peer first and
 * then takes the local half out of the tree. Failures are mostly caught into a program monitor,
 * given a trace frame, and then rethrown, reported or turned into a false result.
 */
#include "CS_Component.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "CS_Channel.h"
#include "CS_Class.h"
#include "CS_ClassFactoryNode.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_ServerServices.h"
#include "CS_Version.h"
#include "MACOSXUtil.h"
#include "Signal.h"
#include "Synchronized.h"
#include "TimeScale.h"
#include "VeltraneException.h"

using veltrane::FormatArgs;

namespace {

constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
constexpr uint32_t kFlagsDebug = 0x40000008u;
constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kFlagsCatchAll = 0x40000009u;
constexpr uint32_t kFlagsCaughtWarning = 0x4000000Cu;
constexpr uint32_t kFlagsRecorded = 0x4000000Au;
// Counted in wchar_t, not in bytes. recordMessage puts a buffer of this size on its stack, which
// is 4096 bytes where wchar_t takes four.
constexpr int kMessageCapacity = 1024;

// Requests this thread is dispatching right now: an answer to a synchronous
// request it sends meanwhile can only be read once it returns.
thread_local int t_dispatchDepth = 0;

// Counts up on entry and down on every way out, exceptions included. A counter is needed instead
// of a flag because dispatches can nest: with depth 2 the inner scope leaves 1 behind, and
// canReceiveAnswers still says no for the outer one.
class DispatchScope {
public:
    DispatchScope() { ++t_dispatchDepth; }
    ~DispatchScope() { --t_dispatchDepth; }
    // A copy would count down a second time for one count up and leave the depth below zero.
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
};

const wchar_t* orNull(const wchar_t* text) { return text != nullptr ? text : L"null"; }
// Unlike orNull this also replaces an empty text, so L"" is logged as "null" here but stays empty
// there.
const wchar_t* orNullIfEmpty(const wchar_t* text) { return text != nullptr && text[0] != 0 ? text : L"null"; }

// The tick count is widened before the multiplication: 5000 ticks give 5,000,000,000, which no
// longer fits in 32 bits.
int64_t nowNanos() { return static_cast<int64_t>(GetTickCount()) * 1000000; }

// The factory map's key: the local identifier, then "\" and the remote one.
UTL_String factoryKey(const wchar_t* local, const wchar_t* remote) {
    // local must not be null; both callers check it first. A null remote name gives "A", an empty
    // one gives "A\" and "B" gives "A\B", so a missing and an empty remote name are different
    // factories.
    std::wstring key(local);
    if (remote != nullptr) {
        key += L'\\';
        key += remote;
    }
    return UTL_String(key.c_str());
}

// The body of an answer 0x1022 whose number nobody waits for.
void skipReleaseAnswer(CS_InRequest& answer) {
    // The boolean has to be taken off the channel although nobody wants it, or the next read would
    // start in the middle of this answer.
    CS_RCPtr<CS_Channel*> channel = answer.getChannel();
    if (channel) channel->readBoolean();
}

void writeBoolean(const CS_RCPtr<CS_Channel*>& channel, bool value) { channel->writeByte(value ? 1 : 0); }

// A request without a channel: the component server's last error for the thread.
constexpr int32_t kNoChannel = 8;

// Without a component server nothing is recorded; the callers return false in either case.
void noteNoChannel() {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->setLastError(kNoChannel);
}

}  // namespace

// The factory of one class pair. The thread that makes and loads it holds
// making, so that others asking for the same pair wait for it without holding
// the component's lock.
struct CS_Component::FactoryEntry {
    // While an entry is kMaking, other threads wait on done. kReady means that factory can be
    // used. kFailed tells a woken waiter that its entry has been withdrawn and that it has to look
    // the key up again.
    enum State : int { kMaking, kReady, kFailed };

    CS_RCPtr<CS_ClassFactoryNode*> factory;
    // Ready by default, because handleCreateClassFactory inserts entries whose factory is already
    // finished. getClassFactory changes it to kMaking before the entry can be found.
    std::atomic<int> state{kReady};
    // Has a meaning while the state is kMaking. It lets a thread that comes back for the same pair
    // during its own making raise an error instead of waiting for itself.
    pthread_t maker{};
    // Set once the maker is done, either way.
    Signal done;
    // Serialises asking the peer for its factory once the factory is ready.
    CriticalSection peerLock;
};

CS_Component::ClientRoles::~ClientRoles() = default;

// --- construction and destruction ----------------------------------------------

CS_Component::CS_Component() {
    // There is no parent and no own monitor during construction, so a failure is turned into a
    // CS_Exception on the process monitor. A CS_Exception keeps its id; other exceptions get the
    // id for an unknown one.
    try {
        m_releaseMethod.reset(new ReleaseMethod(this));
    } catch (const CS_Exception& e) {
        throw CS_Exception(e.getId(), CS_ProgramMonitor::getProcessMonitor());
    } catch (...) {
        throw CS_Exception(CS_ERR_UNKNOWN_EXCEPTION, CS_ProgramMonitor::getProcessMonitor());
    }
}

// Lets no exception out. Children still present are a misuse that is noted before the tear-down
// and reported after it.
CS_Component::~CS_Component() {
    bool childrenLeft = false;
    // Held here because the report comes after m_programMonitor has been dropped.
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    try {
        ChildMap* map = children();
        if (map != nullptr && !map->isEmpty()) {
            childrenLeft = true;
            // Only asked when there is something to report: a monitor going away
            // may be dropped while the monitor layer's lock order forbids asking.
            monitor = getProgramMonitor();
            csfail::situation(monitor, kFlagsCaughtWarning, CS_ERR_INVALID_STATE, nullptr);
        }
    } catch (...) {
    }
    // From here children(), factories() and getIdManager() answer null, so code that runs because
    // of the tear-down below cannot reach a table that is being destroyed.
    m_initialized.store(false, std::memory_order_release);
    try {
        m_children.reset();
        m_factories.reset();
        m_childIds.reset();
        m_classVersions.reset();
        m_programMonitor = nullptr;
        m_connectedSignals.reset();
        m_correlationIds.reset();
        m_releaseMethod.reset();
        m_syncRequests.reset();
    } catch (...) {
    }
    m_suspended.store(true);
    m_classObject.store(nullptr);
    if (childrenLeft) {
        try {
            csfail::frame(monitor, kFlagsTrace, L"Stack Trace: CS_Component::~CS_Component ()");
            csfail::report(monitor);
        } catch (...) {
        }
    }
    m_parent = nullptr;
}

// A component with a class object goes back through CS_Class::release; without one it is deleted
// here. After the delete no member may be touched, which is why nothing follows it.
void CS_Component::deleteThis() {
    try {
        CS_Class* classObject = getClassObject();
        if (classObject != nullptr) {
            classObject->release(this);
            return;
        }
        delete this;
    } catch (...) {
    }
}

// Gives the component its names, class object, parent and id, and enters it into the parent's map.
// It succeeds once: a second call raises and changes nothing. A call that fails after it has
// started writing takes its own changes back, so that the component is as unbound as before.
void CS_Component::onCreate(const CS_RCPtr<CS_Component*>& parent, int32_t id, const wchar_t* localClassName,
                            const wchar_t* remoteClassName, CS_Class* classObject) {
    bool failed = false;
    bool bound = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (localClassName == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        // A second onCreate must leave the first names and place alone.
        if (m_hasLocalClassName.load(std::memory_order_acquire)) {
            csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        }
        // Separates the two kinds of failure. Before this point nothing has been written, and the
        // names may belong to an earlier successful call; after it the clean-up below has to undo
        // what this call wrote.
        bound = true;
        try {
            m_localClassName = localClassName;
            if (remoteClassName != nullptr) {
                m_remoteClassName = remoteClassName;
                m_hasRemoteClassName = true;
            }
        } catch (const std::bad_alloc&) {
            csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
        }
        // Set after both names are written. The release store pairs with the acquire load in the
        // name getters, so a thread that sees the flag also sees the finished strings and
        // m_hasRemoteClassName.
        m_hasLocalClassName.store(true, std::memory_order_release);
        m_classObject.store(classObject, std::memory_order_release);
        // Without a parent the id is ignored and the component is the root of its own tree.
        if (parent) {
            m_parent = parent;
            // The id is in place before the component can be reached under it.
            m_id.store(id, std::memory_order_release);
            parent->addChild(CS_RCPtr<CS_Component*>(this), id);
        }
    } catch (...) {
        failed = true;
        // The monitor is looked up while m_parent is still set; after the clean-up below an
        // ancestor's monitor could no longer be found.
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsDebug,
                  L"Stack Trace: CS_Component::onCreate (localClassName = %ls, remoteClassName = %ls)",
                  orNull(localClassName), orNull(remoteClassName));
    if (bound) {
        // Not in the tree: no names, no parent, no id.
        m_hasLocalClassName.store(false, std::memory_order_release);
        m_localClassName.clear();
        m_remoteClassName.clear();
        m_hasRemoteClassName = false;
        m_classObject.store(nullptr);
        m_parent = nullptr;
        m_id.store(0);
    }
    csfail::rethrow(error);
}

// Builds the id manager and the child and factory maps in local owners and moves them into the
// members at the end. A failure part of the way therefore leaves the component uninitialised, and
// initialize can be called again.
void CS_Component::initialize() {
    // A second call keeps what the first made: it must not drop the children.
    if (m_initialized.load(std::memory_order_acquire)) return;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        std::unique_ptr<CS_IdManager> ids;
        std::unique_ptr<ChildMap> kids;
        std::unique_ptr<FactoryMap> factoryMap;
        try {
            ids.reset(new CS_IdManager());
            kids.reset(new ChildMap(11));
            factoryMap.reset(new FactoryMap(11));
        } catch (const std::bad_alloc&) {
            csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
        }
        CS_RCPtr<CS_Component*> parent = m_parent;
        // The children get ids from the same range as the parent's children. If there is no
        // parent, or the parent is not initialised, the manager keeps the range it was made with.
        if (parent) {
            if (CS_IdManager* parentIds = parent->getIdManager()) {
                ids->setRange(parentIds->getMinimum(), parentIds->getMaximum());
            }
        }
        m_childIds = std::move(ids);
        m_children = std::move(kids);
        m_factories = std::move(factoryMap);
        // Stored last with release order: children(), factories() and getIdManager() load it with
        // acquire order before they hand out a table.
        m_initialized.store(true, std::memory_order_release);
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::initialize ()");
    csfail::rethrow(error);
}

// --- the tree ----------------------------------------------------------------------

CS_Component::ChildMap* CS_Component::children() const {
    // Null before initialize has finished and once the destructor has begun. Callers have to test
    // for it and decide whether that means empty or an error.
    return m_initialized.load(std::memory_order_acquire) ? m_children.get() : nullptr;
}

CS_Component::FactoryMap* CS_Component::factories() const {
    return m_initialized.load(std::memory_order_acquire) ? m_factories.get() : nullptr;
}

CS_IdManager* CS_Component::getIdManager() {
    return m_initialized.load(std::memory_order_acquire) ? m_childIds.get() : nullptr;
}

CS_RCPtr<CS_ComponentNode*> CS_Component::getParent() { return CS_RCPtr<CS_ComponentNode*>(m_parent); }

// Enters a child under an id but does not set the child's own m_id; the caller does that. Adding
// the same child again under the same id succeeds without a change, and the same child may stand
// under two ids for a moment, which handleCreateClassFactory uses to move a factory.
void CS_Component::addChild(const CS_RCPtr<CS_Component*>& child, int32_t id) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_Component* added = child.get();
        if (added == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        ChildMap* map = children();
        if (map == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        // A released component takes no new child: nothing would release it, and
        // the two would keep each other alive.
        bool refused = id == 0 || (m_releaseMethod && m_releaseMethod->getState() != OneTimeMethod::NotRun);
        if (!refused) {
            // One lock covers the look-up and the insertion, or two threads could both find the id
            // free.
            Synchronized guard(map->getLock());
            CS_RCPtr<CS_Component*> present;
            // Never evict a live child: an id in use by another one is refused.
            if (map->find(id, present) && present && present.get() != added) {
                refused = true;
            } else if (!present) {
                refused = !map->insert(id, child);
            }
        }
        if (refused) csfail::raise(CS_ERR_ADD_CHILD_FAILED, getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::addChild (id = 0x%x)",
                  static_cast<uint32_t>(id));
    csfail::rethrow(error);
}

// Takes out whatever child stands under the id and hands the reference to the caller, who can then
// release it outside the tree. An unknown id gives an empty pointer and not an error.
CS_RCPtr<CS_Component*> CS_Component::removeChild(int32_t id) {
    CS_RCPtr<CS_Component*> removed;
    ChildMap* map = children();
    if (map == nullptr) return removed;
    if (map->remove(id, removed) && removed) {
        // The id is freed after the entry has gone. The other way round, a new child could be
        // given the id while the old entry still blocks it.
        if (CS_IdManager* ids = getIdManager()) ids->free(static_cast<uint32_t>(id));
    }
    return removed;
}

// Removes the entry under the id if it still belongs to child. An id can be given to another child
// as soon as it is free, so a component that leaves late must not throw out its successor.
bool CS_Component::removeChildIfSame(int32_t id, CS_Component* child) {
    ChildMap* map = children();
    if (map == nullptr || child == nullptr) return false;
    // Declared outside the locked block, so that the last reference may go, and the child's
    // destructor may run, after the map's lock has been given back.
    CS_RCPtr<CS_Component*> removed;
    {
        Synchronized guard(map->getLock());
        CS_RCPtr<CS_Component*> present;
        if (!map->find(id, present) || present.get() != child) return false;
        map->remove(id, removed);
    }
    if (CS_IdManager* ids = getIdManager()) ids->free(static_cast<uint32_t>(id));
    return true;
}

// A missing child and a missing map both raise, so callers can use the result without testing it.
CS_RCPtr<CS_Component*> CS_Component::getChildComponent(int32_t id) {
    CS_RCPtr<CS_Component*> child;
    ChildMap* map = children();
    if (map == nullptr || !map->find(id, child) || !child) {
        csfail::raise(CS_ERR_CHILD_NOT_FOUND, getProgramMonitor());
    }
    return child;
}

CS_RCPtr<CS_ComponentNode*> CS_Component::getChild(int32_t id) {
    return CS_RCPtr<CS_ComponentNode*>(getChildComponent(id));
}

// Fills ids with a snapshot, so that callers can work on the children without holding the map's
// lock. Returns the count, 0 before initialize, and -1 with an empty list on failure. A child may
// leave between the snapshot and its use: getChildComponent then raises, removeChild returns
// nothing.
int32_t CS_Component::enumChildren(std::vector<int32_t>& ids) {
    ids.clear();
    ChildMap* map = children();
    if (map == nullptr) return 0;
    try {
        {
            ChildMap::Iteration walk(*map, true);
            for (; walk.hasMore(); walk.next()) ids.push_back(walk.key());
        }
        // Ids are compared as unsigned numbers. 0x80000001 is negative as int32_t and would come
        // before 1 in signed order; here it comes after it.
        std::sort(ids.begin(), ids.end(),
                  [](int32_t a, int32_t b) { return static_cast<uint32_t>(a) < static_cast<uint32_t>(b); });
        return static_cast<int32_t>(ids.size());
    } catch (...) {
        ids.clear();
        return -1;
    }
}

// Holds a reference to the current node while it climbs, so a node cannot go away under it. A
// component without a parent gets an empty pointer, not itself.
CS_RCPtr<CS_Component*> CS_Component::getRootComponent() {
    CS_RCPtr<CS_Component*> current = m_parent;
    if (!current) return current;
    for (;;) {
        CS_RCPtr<CS_Component*> next = current->getParentComponent();
        if (!next) return current;
        current = next;
    }
}

// The pointer leads into the member string, so it must not be kept beyond the component's life.
const wchar_t* CS_Component::getLocalClassName() {
    return m_hasLocalClassName.load(std::memory_order_acquire) ? m_localClassName.c_str() : nullptr;
}

const wchar_t* CS_Component::getRemoteClassName() {
    // The local flag is tested first for the remote name too, because m_hasRemoteClassName is a
    // plain member that is published by the store to that flag.
    if (!m_hasLocalClassName.load(std::memory_order_acquire) || !m_hasRemoteClassName) return nullptr;
    return m_remoteClassName.c_str();
}

// Without effect before initialize, as there is no manager yet; initialize then takes the parent's
// range.
void CS_Component::setIdRange(uint32_t minimum, uint32_t maximum) {
    if (CS_IdManager* ids = getIdManager()) ids->setRange(minimum, maximum);
}

// --- channels and requests --------------------------------------------------------------

CS_RCPtr<CS_Channel*> CS_Component::getChannel(bool create) {
    // Asks upwards for a channel. This implementation creates none and ends empty at a component
    // without a parent, so the channel has to come from an ancestor that answers differently.
    // Being suspended at one level cuts off the components below it as well.
    if (isSuspended()) return CS_RCPtr<CS_Channel*>();
    // Once the release has left its not-run state the component gets no channel for itself. That
    // is why releaseRemote asks the parent directly.
    if (m_releaseMethod->getState() != OneTimeMethod::NotRun) return CS_RCPtr<CS_Channel*>();
    CS_RCPtr<CS_Component*> parent = m_parent;
    if (!parent) return CS_RCPtr<CS_Channel*>();
    return parent->getChannel(create);
}

bool CS_Component::releaseChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Component*> parent = m_parent;
    if (!parent) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
    return parent->releaseChannel(channel);
}

bool CS_Component::destroyChannel(const CS_RCPtr<CS_Channel*>&) { return true; }

// Takes the channel's write side and writes the request header. On true the write side stays held,
// and whoever continues the request has to end the writing. On false or an exception it is not
// held.
bool CS_Component::beginRequest(const CS_RCPtr<CS_Channel*>& channel, CS_RequestId requestId) {
    CS_RCPtr<CS_Channel*> held = channel;
    if (!held) {
        noteNoChannel();
        return false;
    }
    if (!held->startWriting(kNoTimeout)) return false;
    try {
        // Marks the place that resetOutput goes back to, so it has to come before the first byte
        // of the header.
        held->markOutput();
        held->writeComponent(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    } catch (...) {
        // Take the half-written header back and give the write side up.
        try {
            held->resetOutput();
        } catch (...) {
        }
        // Runs even if resetOutput failed, since a write side that is kept would block the next
        // writer, who waits without a time limit.
        held->endWriting();
        throw;
    }
    return true;
}

bool CS_Component::beginReply(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Channel*> held = channel;
    if (!held) {
        noteNoChannel();
        return false;
    }
    // The read side is given up before the write side is asked for, so this thread does not keep
    // readers out while it waits to write.
    held->endReading();
    return beginRequest(held, CS_REQ_REPLY);
}

bool CS_Component::waitForReply(const CS_RCPtr<CS_Channel*>& channel, uint32_t timeoutMs) {
    CS_RCPtr<CS_Channel*> held = channel;
    if (!held) {
        noteNoChannel();
        return false;
    }
    return held->waitForReply(CS_RCPtr<CS_ComponentNode*>(this), timeoutMs);
}

// A reply has a fixed mode that does not depend on the class. Other requests use the mode of the
// class object, or 2 when there is none.
int32_t CS_Component::getDispatchMode(CS_RequestId requestId) {
    if (requestId == CS_REQ_REPLY) return 3;
    CS_Class* classObject = getClassObject();
    return classObject != nullptr ? classObject->getDispatchMode() : 2;
}

// Made on first use under m_lock, so that two threads asking at once share one manager. It is kept
// until the destructor, so the pointer can be used after the lock has been released.
veltrane::SyncRequest::Manager* CS_Component::getSyncRequestManager() {
    Synchronized guard(m_lock);
    if (!m_syncRequests) m_syncRequests.reset(new veltrane::SyncRequest::Manager());
    return m_syncRequests.get();
}

// The depth belongs to the thread and not to this component: dispatching a request for some other
// component counts too. An ancestor can also say no. releaseRemote asks this before it waits for
// an answer.
bool CS_Component::canReceiveAnswers() {
    if (t_dispatchDepth > 0) return false;
    CS_RCPtr<CS_Component*> parent = m_parent;
    return parent ? parent->canReceiveAnswers() : true;
}

// --- program monitor and logging -------------------------------------------------------

CS_RCPtr<CS_ProgramMonitor*> CS_Component::getProgramMonitor() {
    // The component's own monitor wins, then the nearest ancestor's, then that of the process. The
    // result can change when m_parent is cleared, so code that still needs the same monitor
    // afterwards has to hold on to it.
    CS_RCPtr<CS_ProgramMonitor*> own = m_programMonitor;
    if (own) return own;
    CS_RCPtr<CS_Component*> parent = m_parent;
    if (parent) {
        CS_RCPtr<CS_ProgramMonitor*> inherited = parent->getProgramMonitor();
        if (inherited) return inherited;
    }
    return CS_ProgramMonitor::getProcessMonitor();
}

// Returns the former own monitor, which is empty if it was inherited, so that the caller can put
// it back. An empty argument returns the component to the inherited monitor and is not sent to the
// peer, even with flags 2.
CS_RCPtr<CS_ProgramMonitor*> CS_Component::setProgramMonitor(const CS_RCPtr<CS_ProgramMonitor*>& monitor,
                                                             int32_t flags) {
    CS_RCPtr<CS_ProgramMonitor*> previous = m_programMonitor;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_ProgramMonitor*> given = monitor;
        if (given && flags == 2) {
            // The peer's half is told the monitor's component reference.
            CS_RCPtr<CS_ComponentNode*> node(given.get());
            if (!node) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), CS_REQ_SET_PROGRAM_MONITOR);
            request.getChannel()->writeComponentArgument(node);
            request.flush();
            request.end();
        }
        // Stored after the peer has been told: if the sending raises, this half keeps its former
        // monitor.
        m_programMonitor = given;
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (failed) {
        csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::setProgramMonitor()");
        csfail::report(error);
        csfail::rethrow(error);
    }
    return previous;
}

// Lets no exception out. With id 0 the text is formatted here and recorded as a plain message;
// with another id the format and its arguments are handed to the monitor under that id.
void CS_Component::recordMessage(int severity, uint32_t id, const wchar_t* format, FormatArgs args) {
    int error = 0;
    try {
        uint32_t flags = severityFlags(severity);
        uint32_t module = getModuleId();
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        CS_ProgramMonitor* m = monitor.get();
        if (m == nullptr) return;
        if (id == 0) {
            if (format == nullptr) {
                error = CS_MON_BAD_ARGUMENT;
            } else {
                wchar_t text[kMessageCapacity];
                // A text too long for the buffer is recorded as far as it fits.
                veltrane::WideFormat::format(text, kMessageCapacity, format, args);
                const wchar_t* t = text;
                // The finished text is passed as an argument to a fixed format. Passed as the
                // format itself, a text such as "50% done" would have its percent sign read as a
                // conversion.
                error = m->respondToSituation(flags, module, CS_ERR_MESSAGE, L"%s",
                                              FormatArgs(veltrane::makeFormatArgs(t)));
            }
        } else {
            error = m->respondToSituation(flags, module, static_cast<int>(id), format, args);
        }
    } catch (...) {
        error = CS_MON_EXCEPTION;
    }
    if (error != 0) {
        // The monitor is what has just failed, so the error goes to the debug output instead of
        // back to it.
        CS_ProgramMonitor::outputDebugMessage(
            CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, error,
            L"An error occurred in CS_Component::recordMessage(veltrane::Logger::Severity severity, const "
            L"uint32_t msgId, const wchar_t *fmt, va_list args)");
    }
}

void CS_Component::flush() {
    try {
        csfail::report(getProgramMonitor());
    } catch (...) {
    }
}

void CS_Component::threadDetach() {
    try {
        csfail::threadDetach(getProgramMonitor());
    } catch (...) {
    }
}

// --- session objects ------------------------------------------------------------------

bool CS_Component::addSessionObject(int32_t key, void* object) {
    // Session objects are kept by an ancestor that handles them itself. Where the chain ends
    // without one, all three methods answer false.
    CS_RCPtr<CS_Component*> parent = m_parent;
    return parent ? parent->addSessionObject(key, object) : false;
}

bool CS_Component::findSessionObject(int32_t key, void*& object) {
    CS_RCPtr<CS_Component*> parent = m_parent;
    return parent ? parent->findSessionObject(key, object) : false;
}

bool CS_Component::removeSessionObject(int32_t key, void*& object) {
    CS_RCPtr<CS_Component*> parent = m_parent;
    return parent ? parent->removeSessionObject(key, object) : false;
}

// --- class versions of the peer ----------------------------------------------------------

std::shared_ptr<CS_ClassVersionMap> CS_Component::getClassVersionMap() {
    // Returns a shared reference and not a plain pointer, so that a caller can finish reading
    // although deleteClassVersionMap drops the map meanwhile.
    Synchronized guard(m_versionLock);
    return m_classVersions;
}

void CS_Component::deleteClassVersionMap() {
    // Declared before the guard and so destroyed after it: a map whose last reference goes here is
    // freed without the lock being held.
    std::shared_ptr<CS_ClassVersionMap> dropped;
    Synchronized guard(m_versionLock);
    dropped.swap(m_classVersions);
}

// The nearest map decides, starting with the component's own. False means that this map does not
// list the class; maps further up are not asked then. If no map is found up to the root, it
// raises.
bool CS_Component::getClassVersion(const wchar_t* classIdentifier, CS_Version& version) {
    if (classIdentifier == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
    std::shared_ptr<CS_ClassVersionMap> map = getClassVersionMap();
    if (map) return map->get(classIdentifier, version);
    CS_RCPtr<CS_Component*> ancestor = m_parent;
    while (ancestor) {
        map = ancestor->getClassVersionMap();
        if (map) return map->get(classIdentifier, version);
        ancestor = ancestor->getParentComponent();
    }
    csfail::raise(CS_ERR_NO_VERSION_MAP, getProgramMonitor());
}

bool CS_Component::getRemoteClassVersion(CS_Version& version) {
    const wchar_t* remote = getRemoteClassName();
    if (remote == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
    return getClassVersion(remote, version);
}

bool CS_Component::getLocalClassVersion(CS_Version& version) {
    const wchar_t* local = getLocalClassName();
    if (local == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
    return getClassVersion(local, version);
}

// The revision of this base class at the peer decides how the two halves talk: above 0 a factory
// request carries a version, below 2 isConnected falls back to a ping, below 3 resume sends a
// boolean, and above 3 a release is answered. On false revision is left as it was; without a
// version map the look-up raises.
bool CS_Component::getPeerComponentRevision(int32_t& revision) {
    CS_Version version;
    if (!getClassVersion(kClassName, version)) return false;
    revision = version.getRevision();
    return true;
}

// Writes to the same map that getClassVersion would read, the nearest one upwards. Failures do not
// leave as exceptions: they are noted as a situation and answered with false.
bool CS_Component::setClassVersion(const wchar_t* classIdentifier, const CS_Version& version) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (classIdentifier == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        std::shared_ptr<CS_ClassVersionMap> map = getClassVersionMap();
        if (map) {
            if (!map->set(classIdentifier, version))
                csfail::raise(CS_ERR_VERSION_NOT_PUT, getProgramMonitor());
        } else {
            CS_RCPtr<CS_Component*> parent = m_parent;
            if (!parent) csfail::raise(CS_ERR_NO_VERSION_MAP, getProgramMonitor());
            // The parent reports a failure by returning false. It is made an exception again here,
            // so that this level adds its own situation with its own class name.
            if (!parent->setClassVersion(classIdentifier, version)) csfail::rethrow(getProgramMonitor());
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return true;
    csfail::situation(error, kFlagsDebug, CS_ERR_SET_CLASS_VERSION_FAILED, L"%ls%ls", orNull(classIdentifier),
                      orNull(getLocalClassName()));
    return false;
}

// Bit 2 of flags sends the versions to the peer and bit 1 merges them into the local map. Flags 3
// does both, the peer first, so a failed send leaves the local map unchanged; flags 0 is refused.
bool CS_Component::setClassVersions(const CS_ClassVersionMap& map, int32_t flags) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if ((flags & 3) == 0) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        if ((flags & 2) != 0) {
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), getChannel(true),
                                  CS_REQ_SET_CLASS_VERSIONS);
            map.write(request.getChannel().get());
            request.flush();
            request.end();
        }
        if ((flags & 1) != 0) {
            // Taken after the sending, so that other threads can look up versions while this one
            // is busy with the channel.
            Synchronized guard(m_versionLock);
            if (!m_classVersions) {
                try {
                    m_classVersions = std::make_shared<CS_ClassVersionMap>();
                } catch (const std::bad_alloc&) {
                    csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
                }
            }
            m_classVersions->merge(map);
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return true;
    csfail::situation(error, kFlagsDebug, CS_ERR_SET_VERSIONS, L"%ls%ls", orNullIfEmpty(getLocalClassName()),
                      orNullIfEmpty(getRemoteClassName()));
    return false;
}

// Merges locally and sends nothing, which fits versions that have just come from the peer. A
// failure is reported instead of raised.
void CS_Component::setClassVersionMap(const CS_ClassVersionMap& map) {
    if (!setClassVersions(map, 1)) csfail::report(getProgramMonitor());
}

// --- class factories ---------------------------------------------------------------------

namespace {

// A new class factory from the class object registered for it; 3016 without one.
CS_RCPtr<CS_ClassFactoryNode*> makeClassFactory(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    CS_ServerServices* services = CS_ServerServices::get();
    CS_Class* classObject = nullptr;
    // An unknown class, an exception from newInstance and an instance of the wrong type all end in
    // the same error at the bottom.
    if (services != nullptr && services->findClass(CS_ClassFactoryNode::kClassName, classObject) &&
        classObject != nullptr) {
        CS_ComponentNode* made = nullptr;
        try {
            made = classObject->newInstance();
        } catch (...) {
            made = nullptr;
        }
        if (made != nullptr) {
            if (CS_ClassFactoryNode* factory = dynamic_cast<CS_ClassFactoryNode*>(made)) {
                return CS_RCPtr<CS_ClassFactoryNode*>(factory);
            }
            // The instance exists but is no class factory. It goes back to the class that made it,
            // or it would be leaked.
            classObject->release(made);
        }
    }
    csfail::raise(CS_ERR_CREATE_FAILED, monitor);
}

}  // namespace

// Makes a factory and enters it as a child under a fresh id; it does not touch the factory map,
// which is getClassFactory's task. On failure the half-made factory is taken apart again and the
// error rethrown.
CS_RCPtr<CS_ClassFactoryNode*> CS_Component::createClassFactory(const wchar_t* localClassName,
                                                                const wchar_t* remoteClassName,
                                                                bool createPeer) {
    CS_RCPtr<CS_ClassFactoryNode*> factory;
    uint32_t id = 0;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        factory = makeClassFactory(getProgramMonitor());
        CS_IdManager* ids = getIdManager();
        // 0 stands for no id, either because the manager has none to give or because the component
        // is not initialised.
        id = ids != nullptr ? ids->allocate() : 0;
        if (id == 0) {
            csfail::situation(getProgramMonitor(), kFlagsRecorded, CS_ERR_COMPONENT_NOT_FOUND, L"%d", 0);
            csfail::rethrow(getProgramMonitor());
        }
        // The factory is entered under its own class name on both sides. The pair it is to produce
        // is passed to initialize below.
        factory->onCreate(CS_RCPtr<CS_Component*>(this), static_cast<int32_t>(id),
                          CS_ClassFactoryNode::kClassName, CS_ClassFactoryNode::kClassName, nullptr);
        if (!factory->initialize(localClassName, remoteClassName)) csfail::rethrow(getProgramMonitor());
        if (createPeer && remoteClassName != nullptr) factory->createPeer();
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return factory;
    // A half-made factory must not stay behind as a child.
    if (factory) {
        // With a parent the factory is in the tree, and its release takes it out and frees the id.
        // Without one onCreate has failed or has not run, so nobody but this method knows the id
        // and it has to be freed by hand.
        if (factory->getParentComponent()) {
            factory->release(kReleaseLocal, 13);
        } else if (id != 0) {
            if (CS_IdManager* ids = getIdManager()) ids->free(id);
        }
    }
    csfail::frame(
        error, kFlagsDebug,
        L"Stack Trace: CS_Component::createClassFactory(localClassName = %ls,remoteClassName = %ls)",
        orNull(localClassName), orNull(remoteClassName));
    csfail::rethrow(error);
}

// Returns the one factory for a class pair and makes it on first demand. The first thread inserts
// an entry in state kMaking and works without m_lock; others find the entry and wait for its
// signal. A request for a peer is met later too, if the factory was first made without one.
CS_RCPtr<CS_ClassFactoryNode*> CS_Component::getClassFactory(const wchar_t* localClassName,
                                                             const wchar_t* remoteClassName,
                                                             bool createPeer) {
    CS_RCPtr<CS_ClassFactoryNode*> result;
    UTL_String key;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    FactoryMap* map = factories();
    try {
        if (map == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        if (localClassName == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        key = factoryKey(localClassName, remoteClassName);
        // Runs again when the maker has failed. If A is making "X\Y" while B waits and A's
        // loadClass fails, A removes the entry and wakes B; B sees kFailed, finds no entry on its
        // next round and becomes the maker itself.
        for (;;) {
            std::shared_ptr<FactoryEntry> entry;
            bool making = false;
            {
                // Held for the look-up and the insertion only: making a factory
                // may wait for the peer.
                Synchronized guard(m_lock);
                map->find(key, entry);
                if (!entry) {
                    entry = std::make_shared<FactoryEntry>();
                    // State, maker and signal are prepared before the insertion, since another
                    // thread can find the entry as soon as m_lock is free.
                    entry->state.store(FactoryEntry::kMaking);
                    entry->maker = pthread_self();
                    entry->done.reset();
                    if (!map->insert(key, entry))
                        csfail::raise(CS_ERR_FACTORY_NOT_STORED, getProgramMonitor());
                    making = true;
                }
            }
            if (making) {
                try {
                    result = createClassFactory(localClassName, remoteClassName, createPeer);
                    entry->factory = result;
                    if (!result->loadClass(createPeer)) csfail::rethrow(getProgramMonitor());
                } catch (...) {
                    // Withdrawn before the waiters wake, so that they make it anew.
                    {
                        Synchronized guard(m_lock);
                        std::shared_ptr<FactoryEntry> present;
                        // Compared with the own entry first, so that an entry somebody else has
                        // stored under the key is left alone.
                        if (map->find(key, present) && present == entry) map->remove(key);
                    }
                    // The state is stored before the signal is set, here and on success, so that a
                    // woken thread reads the final state.
                    entry->state.store(FactoryEntry::kFailed);
                    entry->done.set();
                    throw;
                }
                entry->state.store(FactoryEntry::kReady);
                entry->done.set();
                break;
            }
            if (entry->state.load() == FactoryEntry::kMaking) {
                // This thread is still making it further up its own stack.
                if (pthread_equal(entry->maker, pthread_self())) {
                    csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
                }
                entry->done.wait();
            }
            if (entry->state.load() != FactoryEntry::kReady) continue;  // the maker failed
            result = entry->factory;
            if (!result) csfail::raise(CS_ERR_CHILD_NOT_FOUND, getProgramMonitor());
            // Test and creation happen under one lock: of two callers that both want the peer, the
            // second finds it created.
            Synchronized asking(entry->peerLock);
            if (createPeer && !result->isPeerCreated()) result->createPeer();
            break;
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return result;
    if (result) {
        result->release(kReleaseLocal, 13);
        result = nullptr;
    }
    csfail::frame(error, kFlagsTrace,
                  L"Stack Trace: CS_Component::getClassFactory (localClassName = %ls, remoteClassName = %ls)",
                  orNull(localClassName), orNull(remoteClassName));
    csfail::rethrow(error);
}

// --- framework requests -------------------------------------------------------------------

void CS_Component::processRequest(CS_InRequest& request) {
    // Covers the whole dispatch, so that a release sent by a handler on this thread does not wait
    // for an answer this thread would have to read.
    DispatchScope dispatching;
    const CS_RequestId requestId = request.getRequestId();
    // Tells the error path below that the failure came from handleOwnRequest, whose closing steps
    // were then skipped and have to be made up for.
    bool own = false;
    try {
        switch (requestId) {
            case CS_REQ_RELEASE:
                // The request is ended before the release takes the component out of its tree. The
                // release is local, because the peer asked for it and looks after its own half,
                // and it does not wait, so another thread's release in progress cannot hold up
                // this one.
                request.end();
                if (!releaseWithoutWaiting(kReleaseLocal, 23)) {
                    logError(L"An error occurred while releasing the remote implementation of a component.");
                }
                return;
            case CS_REQ_CREATE_CLASS_FACTORY:
                handleCreateClassFactory(request);
                return;
            case CS_REQ_SET_PROGRAM_MONITOR:
                handleSetProgramMonitor(request);
                return;
            case CS_REQ_SUSPEND:
            case CS_REQ_REFRESH:
            case CS_REQ_SOLO_CLIENT:
                handleHook(request);
                return;
            case CS_REQ_RESUME:
                handleResume(request);
                return;
            case CS_REQ_PING:
                handlePing(request);
                return;
            case CS_REQ_SET_CLASS_VERSIONS:
                handleSetClassVersions(request);
                return;
            case CS_REQ_PROCESS_EVENT:
                handleProcessEvent(request);
                return;
            case CS_REQ_IS_CONNECTED:
                handleIsConnected(request);
                return;
            case CS_REQ_IS_CONNECTED_REPLY:
                handleIsConnectedReply(request);
                return;
            case CS_REQ_RELEASE_CHILD:
                handleReleaseChild(request);
                return;
            case CS_REQ_RELEASE_CHILD_REPLY:
                handleReleaseChildReply(request);
                return;
            default:
                own = true;
                handleOwnRequest(request);
                return;
        }
    } catch (...) {
        // The log line must not hide the failure the reader's recovery looks at.
        int lastError = csfail::lastErrorId(getProgramMonitor());
        const wchar_t* name = getLocalClassName();
        if (name != nullptr) {
            logError(L"An error occurred while attempting to process request %d sent to a %s component.",
                     requestId, name);
        } else {
            logError(L"An error occurred while attempting to process request %d sent to a component.",
                     requestId);
        }
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        if (lastError != 0 && monitor) monitor->setLastError(lastError);
        if (own) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            try {
                // A second failure here is dropped, so that the first one is what the caller gets
                // to see.
                request.end();
            } catch (...) {
            }
            if (channel) {
                channel->endWriting();
                channel->onRelease();
            }
        }
        try {
            // Rethrows to learn the type. A CS_Exception leaves unchanged; another exception falls
            // through and is replaced by a CS_Exception on the monitor, so that the caller has one
            // type to deal with.
            throw;
        } catch (const CS_Exception&) {
            throw;
        } catch (...) {
        }
        throw CS_Exception(monitor);
    }
}

// Runs the handler for ids the framework does not know. The request is ended after the handler,
// which still reads its arguments from the channel. If the handler throws, processRequest does the
// closing steps instead.
void CS_Component::handleOwnRequest(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    processRequest(request.getRequestId(), channel);
    request.end();
    // A handler that left a reply open must not keep the write side.
    channel->endWriting();
    channel->onRelease();
}

// Answers ids that no derived class has taken: it records an unknown request and raises, which
// sends processRequest into its clean-up for own requests. The channel in the trace is the low 32
// bits of its address.
void CS_Component::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    csfail::situation(monitor, kFlagsRecorded, CS_ERR_UNKNOWN_REQUEST, L"%d", requestId);
    csfail::frame(monitor, kFlagsDebug, L"CS_Component::processRequest (requestId: %d, channel: 0x%x)",
                  requestId, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(channel.get())));
    csfail::rethrow(monitor);
}

// The peer has made a factory and names the id and class pair for the half on this side. The
// handler reads the request, notes the peer's version of the remote class, then creates a factory
// under that id or moves an existing one to it. No answer is written.
void CS_Component::handleCreateClassFactory(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    CS_RCPtr<CS_ClassFactoryNode*> factory;
    bool made = false;
    bool failed = false;
    bool readFailed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t id = 0;
        const wchar_t* local = nullptr;
        const wchar_t* remote = nullptr;
        int32_t revision = 0;
        CS_Version sent;
        try {
            id = channel->readInt();
            local = request.readString();
            remote = request.readString();
            // Has to be known before the reading can go on: with revision 0 the request ends after
            // the two names, from 1 on a version follows.
            if (!getPeerComponentRevision(revision)) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
            if (revision > 0) sent.read(channel.get());
        } catch (...) {
            // The rest of the request is still on the channel: the reader must know.
            readFailed = true;
            throw;
        }
        request.end();

        if (revision > 0) {
            CS_Version known;
            bool isKnown = false;
            if (remote != nullptr) {
                try {
                    // Without a version map the look-up raises; that counts as unknown here, and
                    // the version is offered to setClassVersion below.
                    isKnown = getClassVersion(remote, known);
                } catch (...) {
                    isKnown = false;
                }
            }
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (!isKnown) {
                // Not being able to store the version is a warning and does not stop the factory.
                // A null remote name also ends here: setClassVersion refuses it and the warning
                // names "null".
                if (!setClassVersion(remote, sent) && monitor) {
                    monitor->reportSituation(kFlagsCaughtWarning, kModuleId, CS_ERR_VERSION_NOT_STORED,
                                             L"%ls", orNull(remote));
                }
            } else if (known != sent && monitor) {
                // The version already known stays in place; the difference is only reported.
                monitor->reportSituation(kFlagsCaughtWarning, kModuleId, CS_ERR_VERSION_MISMATCH, L"%ls",
                                         orNull(remote));
            }
        }

        if (local == nullptr) csfail::raise(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        UTL_String key = factoryKey(local, remote);
        FactoryMap* map = factories();
        if (map == nullptr) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        // The id is the peer's: not 0, not one this component hands out itself,
        // and not one another child holds.
        auto acceptable = [this](int32_t childId, CS_Component* allowed) {
            if (childId == 0) return false;
            if (CS_IdManager* ids = getIdManager()) {
                // Read as unsigned like the bounds. With a local range of 100 to 199 the id 150 is
                // refused, since this side could hand it out later, while 200 goes on to the test
                // for an existing child.
                uint32_t u = static_cast<uint32_t>(childId);
                if (u >= ids->getMinimum() && u <= ids->getMaximum()) return false;
            }
            CS_RCPtr<CS_Component*> present;
            ChildMap* kids = children();
            return kids == nullptr || !kids->find(childId, present) || !present || present.get() == allowed;
        };

        // Held over the look-up, the creation and the insertion, so that getClassFactory cannot
        // store an entry for the same pair in between.
        Synchronized guard(m_lock);
        std::shared_ptr<FactoryEntry> entry;
        map->find(key, entry);
        if (!entry) {
            if (!acceptable(id, nullptr)) csfail::raise(CS_ERR_ADD_CHILD_FAILED, getProgramMonitor());
            factory = makeClassFactory(getProgramMonitor());
            made = true;
            factory->onCreate(CS_RCPtr<CS_Component*>(this), id, local, remote, nullptr);
            if (!factory->initialize(local, remote)) csfail::rethrow(getProgramMonitor());
            std::shared_ptr<FactoryEntry> fresh;
            try {
                fresh = std::make_shared<FactoryEntry>();
            } catch (const std::bad_alloc&) {
                csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
            }
            fresh->factory = factory;
            // The entry is complete from the start: its state is kReady by default, and the signal
            // is set so that a wait on it returns at once.
            fresh->done.set();
            if (!map->insert(key, fresh)) csfail::raise(CS_ERR_FACTORY_NOT_STORED, getProgramMonitor());
        } else {
            CS_RCPtr<CS_ClassFactoryNode*> present = entry->factory;
            if (!present) csfail::raise(CS_ERR_CHILD_NOT_FOUND, getProgramMonitor());
            CS_Component* moved = present.get();
            int32_t oldId = moved->getId();
            if (oldId != id) {
                // The peer's id wins; only the factory itself moves.
                if (!acceptable(id, moved)) csfail::raise(CS_ERR_ADD_CHILD_FAILED, getProgramMonitor());
                // Entered under the new id before the old entry goes, so that the tree holds the
                // factory throughout. Moving it from 5 to 900 gives entries under both, then under
                // 900 alone. If the old entry is no longer the factory's, the new one is taken
                // back and the move fails.
                addChild(CS_RCPtr<CS_Component*>(moved), id);
                if (!removeChildIfSame(oldId, moved)) {
                    removeChildIfSame(id, moved);
                    csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
                }
                // releaseLocal leaves the parent's map by this id, so it has to follow the entry
                // that is now in force.
                moved->m_id.store(id, std::memory_order_release);
            }
        }
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), 9u);
    }
    if (!failed) return;
    // Applies to a factory made by this call; one that was already in the map is left as it is.
    // Without a parent there is nothing to take back, since onCreate has undone its own steps.
    if (made && factory) {
        if (factory->getParentComponent()) factory->release(kReleaseLocal, 13);
    }
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::processRequest (requestId = %d)",
                  requestId);
    if (readFailed) csfail::rethrow(error);
    csfail::report(error);
}

void CS_Component::handleSetProgramMonitor(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    CS_Channel::Path path;
    CS_RCPtr<CS_ComponentNode*> named = channel->readComponentArgument(path);
    request.end();
    // Only a program monitor becomes one.
    CS_ProgramMonitor* monitor = dynamic_cast<CS_ProgramMonitor*>(named.get());
    // The argument has been read completely, so the wrong type is reported instead of raised, and
    // the former monitor stays in use.
    if (monitor == nullptr) {
        CS_RCPtr<CS_ProgramMonitor*> current = getProgramMonitor();
        csfail::situation(current, kFlagsRecorded, CS_ERR_INVALID_STATE, nullptr);
        csfail::frame(current, kFlagsTrace, L"Stack Trace: CS_Component::processRequest (requestId = %d)",
                      request.getRequestId());
        csfail::report(current);
        return;
    }
    m_programMonitor = monitor;
}

// Serves three requests that carry no arguments. The reply is a boolean, followed by the error
// number in case of failure, which is what sendHookRequest reads.
void CS_Component::handleHook(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    request.end();
    bool ok = false;
    if (requestId == CS_REQ_SUSPEND) {
        ok = onSuspend();
    } else if (requestId == CS_REQ_REFRESH) {
        ok = onRefresh();
    } else {
        ok = onSoloClient();
    }
    int32_t error = 0;
    if (!ok) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        // Fetched before the report, so that the reply carries the hook's own error whatever the
        // reporting does to the monitor.
        error = csfail::lastErrorId(monitor);
        csfail::report(monitor);
    }
    CS_OutRequest reply(request);
    CS_RCPtr<CS_Channel*> channel = reply.getChannel();
    writeBoolean(channel, ok);
    if (!ok) channel->writeInt(error);
    reply.flush();
    reply.end();
}

void CS_Component::handleResume(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    int32_t revision = 0;
    if (!getPeerComponentRevision(revision)) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
    int32_t roles;
    if (revision < 3) {
        // A peer below revision 3 sends one boolean for the roles. true becomes 2 and false
        // becomes 5, so resume with roles 7 arrives as 2, and with roles 4 as 5; from revision 3
        // on the number comes across unchanged.
        roles = channel->readBoolean() ? 2 : 5;
    } else {
        roles = channel->readInt();
    }
    request.end();
    bool ok = onResume(ClientRoles(roles));
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    if (!ok) csfail::report(monitor);
    CS_OutRequest reply(request);
    CS_RCPtr<CS_Channel*> out = reply.getChannel();
    writeBoolean(out, ok);
    if (!ok) out->writeInt(csfail::lastErrorId(monitor));
    reply.flush();
    reply.end();
}

// The old way to test a connection. The peer's isConnected takes a value above 0 as connected, so
// the 1 has to stay positive.
void CS_Component::handlePing(CS_InRequest& request) {
    CS_OutRequest reply(request);
    reply.getChannel()->writeInt(1);
    reply.flush();
    reply.end();
    request.end();
}

// The map is read in full and the request ended before the merge, so a failed merge leaves nothing
// unread on the channel. The peer gets no answer.
void CS_Component::handleSetClassVersions(CS_InRequest& request) {
    CS_ClassVersionMap map;
    map.read(request.getChannel().get());
    request.end();
    setClassVersionMap(map);
}

void CS_Component::handleProcessEvent(CS_InRequest& request) {
    int32_t event = request.getChannel()->readInt();
    // Runs through the children before the reply is opened. The reply has the form processEvent
    // reads: a boolean, then the error number if it is false.
    bool ok = onProcessEvent(event);
    CS_OutRequest reply(request);
    CS_RCPtr<CS_Channel*> channel = reply.getChannel();
    writeBoolean(channel, ok);
    if (!ok) channel->writeInt(csfail::lastErrorId(getProgramMonitor()));
    reply.flush();
    reply.end();
    request.end();
}

void CS_Component::handleIsConnected(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    int32_t number = channel->readInt();
    // The answer is a request of its own on the same channel, not a reply, so the asking thread
    // need not read it itself. The number is sent back unchanged for the other side to find the
    // waiting signal.
    CS_OutRequest answer(CS_RCPtr<CS_ComponentNode*>(this), channel, CS_REQ_IS_CONNECTED_REPLY);
    channel->writeInt(number);
    answer.flush();
    answer.end();
    request.end();
}

void CS_Component::handleIsConnectedReply(CS_InRequest& request) {
    uint32_t number = static_cast<uint32_t>(request.getChannel()->readInt());
    SignalMap* signals = nullptr;
    {
        // m_lock protects the reading of the pointer. The map itself is kept until the destructor,
        // so it can be used after the block.
        Synchronized guard(m_lock);
        signals = m_connectedSignals.get();
    }
    bool signalled = false;
    if (signals != nullptr) {
        // Set under the map's lock: the waiter removes its entry under it before
        // it deletes the signal, so a late answer never sets a freed one.
        Synchronized guard(signals->getLock());
        Signal* signal = nullptr;
        if (signals->find(number, signal) && signal != nullptr) {
            signal->set();
            signalled = true;
        }
    }
    // Reached by an answer that comes too late: when isConnected has timed out for number 7, it
    // has removed 7 from the map and nobody waits for it.
    if (!signalled) logWarning(L"Failed to signal completion of isConnected request.");
    request.end();
}

void CS_Component::handleReleaseChild(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    int32_t number = channel->readInt();
    int32_t childId = channel->readInt();
    int32_t reason = channel->readInt();
    CS_RCPtr<CS_Component*> target;
    // 0 addresses this component itself; releaseRemote sends it when the component being released
    // has no parent.
    if (childId == 0) {
        target = this;
    } else {
        try {
            target = getChildComponent(childId);
        } catch (...) {
            // Still answered, so that the peer does not wait out its time-out.
            CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
            csfail::frame(monitor, kFlagsTrace, L"Stack Trace: CS_Component::processRequest (requestId = %d)",
                          request.getRequestId());
            csfail::report(monitor);
        }
    }
    // Releases the local half, since the peer is dealing with its own, and does not wait for a
    // release running on another thread.
    bool ok = target ? target->releaseWithoutWaiting(kReleaseLocal, reason) : false;
    // Uses the channel taken from the request. If the target was this component, getChannel would
    // by now give nothing, and the peer would be left without an answer.
    CS_OutRequest answer(CS_RCPtr<CS_ComponentNode*>(this), channel, CS_REQ_RELEASE_CHILD_REPLY);
    channel->writeInt(number);
    writeBoolean(channel, ok);
    answer.flush();
    answer.end();
    request.end();
}

void CS_Component::handleReleaseChildReply(CS_InRequest& request) {
    // The manager finds the request that waits for this answer. If there is none,
    // skipReleaseAnswer still takes the rest of the answer off the channel.
    getSyncRequestManager()->onReply(request, &skipReleaseAnswer);
}

// --- life cycle --------------------------------------------------------------------------

bool CS_Component::runHook(Hook hook, int32_t event) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Calls the hook on a snapshot of the direct children, in id order; they pass it on to
        // theirs. With children 3, 7 and 9, a false from 7 does not keep 9 from being called, but
        // the whole hook then fails and, for Suspend, this component is not marked as suspended.
        std::vector<int32_t> ids;
        if (enumChildren(ids) < 0) csfail::raise(CS_ERR_ENUM_CHILDREN_FAILED, getProgramMonitor());
        bool childFailed = false;
        for (int32_t id : ids) {
            CS_RCPtr<CS_Component*> child = getChildComponent(id);
            bool ok = false;
            switch (hook) {
                case Hook::ProcessEvent:
                    ok = child->onProcessEvent(event);
                    break;
                case Hook::Suspend:
                    ok = child->onSuspend();
                    break;
                case Hook::Refresh:
                    ok = child->onRefresh();
                    break;
                case Hook::SoloClient:
                    ok = child->onSoloClient();
                    break;
            }
            if (!ok) childFailed = true;
        }
        if (childFailed) csfail::rethrow(getProgramMonitor());
        // Children first, then their parent.
        if (hook == Hook::Suspend) setSuspended(true);
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return true;
    const wchar_t* name = orNull(getLocalClassName());
    switch (hook) {
        case Hook::ProcessEvent:
            csfail::frame(error, kFlagsDebug, L"CS_Component::onProcessEvent (event = %d): localClass = %ls",
                          event, name);
            break;
        case Hook::Suspend:
            csfail::frame(error, kFlagsDebug, L"CS_Component::onSuspend (): localClass = %ls", name);
            break;
        case Hook::Refresh:
            csfail::frame(error, kFlagsDebug, L"CS_Component::onRefresh (): localClass = %ls", name);
            break;
        case Hook::SoloClient:
            csfail::frame(error, kFlagsDebug, L"CS_Component::onSoloClient (): localClass = %ls", name);
            break;
    }
    // The failure ends here as a report and a false result; callers do not have to expect an
    // exception from the catch above.
    csfail::report(error);
    return false;
}

bool CS_Component::onProcessEvent(int32_t event) { return runHook(Hook::ProcessEvent, event); }
bool CS_Component::onSuspend() { return runHook(Hook::Suspend, 0); }
bool CS_Component::onRefresh() { return runHook(Hook::Refresh, 0); }
bool CS_Component::onSoloClient() { return runHook(Hook::SoloClient, 0); }

// The reverse of the suspend hook: this component first, then the children. A failure is left on
// the monitor and not reported here, since handleResume does that for a request from the peer.
bool CS_Component::onResume(const ClientRoles& roles) {
    // Cleared before the children run, so that they can send at once.
    setSuspended(false);
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        std::vector<int32_t> ids;
        if (enumChildren(ids) < 0) csfail::raise(CS_ERR_ENUM_CHILDREN_FAILED, getProgramMonitor());
        // A separate pass before the hooks run, so that the first child's onResume already finds
        // its siblings able to send.
        for (int32_t id : ids) getChildComponent(id)->setSuspended(false);
        bool childFailed = false;
        for (int32_t id : ids) {
            if (!getChildComponent(id)->onResume(roles)) {
                logError(L"Failed to resume %s component.", kClassName);
                childFailed = true;
            }
        }
        if (childFailed) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return true;
    // This component goes back to suspended, which also cuts its children off from the channel, as
    // getChannel passes through here.
    setSuspended(true);
    csfail::frame(error, kFlagsDebug, L"CS_Component::onResume (clientRoles = %d): localClass = %ls",
                  roles.getRoles(), orNull(getLocalClassName()));
    return false;
}

// Sends a request without arguments and waits for the reply written by handleHook. frame has to be
// a format with a single %d, which receives the time-out; 0xFFFFFFFF shows up there as -1.
void CS_Component::sendHookRequest(CS_RequestId requestId, uint32_t timeoutMs, const wchar_t* frame) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), requestId);
        CS_InRequest reply(request);
        request.waitForReply(reply, timeoutMs);
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        bool ok = channel->readBoolean();
        // The error number is on the channel only after a false. Reading it after a true would
        // wait for data that does not come.
        int32_t peerError = ok ? 0 : channel->readInt();
        request.end();
        reply.end();
        // Raised after both requests have been ended, so that the channel is free again when the
        // error travels up.
        if (!ok) csfail::raise(peerError, getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsTrace, frame, static_cast<int32_t>(timeoutMs));
    csfail::rethrow(error);
}

void CS_Component::suspend(uint32_t timeoutMs) {
    sendHookRequest(CS_REQ_SUSPEND, timeoutMs, L"Stack Trace: CS_Component::suspend (timeout = %d)");
}

void CS_Component::refresh(uint32_t timeoutMs) {
    sendHookRequest(CS_REQ_REFRESH, timeoutMs, L"Stack Trace: CS_Component::refresh (timeout = %d)");
}

void CS_Component::soloClient(uint32_t timeoutMs) {
    sendHookRequest(CS_REQ_SOLO_CLIENT, timeoutMs, L"Stack Trace: CS_Component::soloClient (timeout = %d)");
}

void CS_Component::resume(const ClientRoles& roles, uint32_t timeoutMs) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        int32_t revision = 0;
        if (!getPeerComponentRevision(revision)) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), CS_REQ_RESUME);
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        if (revision < 3) {
            // Must match handleResume on the other side: below revision 3 it reads a boolean, so
            // bit 2 is the one part of the roles that gets across.
            writeBoolean(channel, (roles.getRoles() & 2) != 0);
        } else {
            channel->writeInt(roles.getRoles());
        }
        CS_InRequest reply(request);
        request.waitForReply(reply, timeoutMs);
        bool ok = channel->readBoolean();
        if (!ok) {
            int32_t peerError = channel->readInt();
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            // Parked on the monitor until the two requests have been ended; the rethrow below then
            // picks it up.
            if (monitor) monitor->setLastError(peerError);
        }
        request.end();
        reply.end();
        if (!ok) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::resume (clientRoles = %d, timeout = %d)",
                  roles.getRoles(), static_cast<int32_t>(timeoutMs));
    csfail::rethrow(error);
}

// Runs an event at the peer and waits for the outcome. A false from the peer becomes an exception
// here that carries the peer's error number.
void CS_Component::processEvent(int32_t event, uint32_t timeoutMs) {
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), CS_REQ_PROCESS_EVENT);
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        channel->writeInt(event);
        CS_InRequest reply(request);
        request.waitForReply(reply, timeoutMs);
        bool ok = channel->readBoolean();
        if (!ok) {
            int32_t peerError = channel->readInt();
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (monitor) monitor->setLastError(peerError);
        }
        request.end();
        reply.end();
        if (!ok) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::processEvent (event = %d, timeout = %d)",
                  event, static_cast<int32_t>(timeoutMs));
    csfail::rethrow(error);
}

// Tests the connection by a round trip and answers false for a failure or time-out instead of
// raising. A peer below revision 2 gets a ping with a direct reply. For newer ones the answer
// comes in as a numbered request, and the thread that dispatches it wakes this one through a
// signal.
bool CS_Component::isConnected(uint32_t timeoutMs) {
    if (isSuspended()) return false;
    bool connected = false;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    std::unique_ptr<Signal> signal;
    uint32_t number = 0;
    SignalMap* signals = nullptr;
    CS_IdManager* numbers = nullptr;
    try {
        int32_t revision = 0;
        if (!getPeerComponentRevision(revision)) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        int64_t start = nowNanos();
        m_startTime.store(start);
        if (revision < 2) {
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), CS_REQ_PING);
            CS_InRequest reply(request);
            request.waitForReply(reply, timeoutMs);
            int32_t value = request.getChannel()->readInt();
            request.end();
            reply.end();
            connected = value > 0;
        } else {
            {
                Synchronized guard(m_lock);
                if (!m_connectedSignals) {
                    try {
                        // Held locally until the map has been made. If the map's allocation fails,
                        // both members stay empty, and a later call starts afresh.
                        std::unique_ptr<CS_IdManager> ids(new CS_IdManager());
                        m_connectedSignals.reset(new SignalMap(20));
                        m_correlationIds = std::move(ids);
                    } catch (const std::bad_alloc&) {
                        csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
                    }
                }
                signals = m_connectedSignals.get();
                numbers = m_correlationIds.get();
            }
            signal.reset(new Signal());
            signal->reset();
            number = numbers->allocate();
            // Entered before the request is sent, or a quick answer could arrive and find no
            // signal. The number 0 means that the manager had none to give.
            if (number == 0 || !signals->insert(number, signal.get())) {
                csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
            }
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), CS_REQ_IS_CONNECTED);
            request.getChannel()->writeInt(static_cast<int32_t>(number));
            request.flush();
            request.end();
            if (signal->waitTimeout(timeoutMs) != 0) csfail::raise(CS_ERR_TIMEOUT, getProgramMonitor());
            connected = true;
        }
        int64_t end = nowNanos();
        m_endTime.store(end);
        // Reached on success only, so a failed attempt leaves the last end and round-trip times in
        // place. Ticks 5000 and 5012 give 12,000,000.
        m_roundTripTime.store(end - start);
    } catch (...) {
        failed = true;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    if (signal) {
        if (number != 0) {
            // The order matters: the entry leaves the map first, then the number may be given out
            // again, and the signal is deleted last, when no answer can find it any more.
            if (!signals->remove(number)) logError(L"Failed to remove isConnected reply signal.");
            numbers->free(number);
        }
        signal.reset();
    }
    if (!failed) return connected;
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Component::isConnected ()");
    return false;
}

// --- release ---------------------------------------------------------------------------------

int32_t CS_Component::ReleaseMethod::getReleaseReason(const int32_t* reason) {
    // The first reason other than 0 sticks. After 13 a later 23 still returns 13, and a null or 0
    // argument just reads what is recorded.
    lock();
    if (reason != nullptr && *reason != 0 && m_reason == 0) m_reason = *reason;
    int32_t recorded = m_reason;
    unlock();
    return recorded;
}

// The body of the one-time release. Returns 0 if the halves asked for were released and 1
// otherwise. Exceptions from either half are turned into trace lines, so a failure at the peer
// does not keep the local half from being released.
int32_t CS_Component::ReleaseMethod::invoke(OneTimeMethod::Parameters* parameters) {
    Parameters* p = dynamic_cast<Parameters*>(parameters);
    try {
        // Thrown to the catch right below, so that the three bad cases share one trace and one
        // result.
        if (m_component == nullptr) throw veltrane::Exception(L"Release method component pointer is null.");
        if (p == nullptr) throw veltrane::Exception(L"Release method parameters are null.");
        if ((p->flags & 3) == 0) throw veltrane::Exception(L"Invalid execution options.");
    } catch (const veltrane::Exception&) {
        veltrane::addTrace(L"An error occurred while attempting to execute a component's release method.");
        const wchar_t* name = m_component != nullptr ? m_component->getLocalClassName() : nullptr;
        if (name != nullptr) {
            veltrane::addTrace(L"An error occurred while releasing a %ls component.", name);
        } else {
            veltrane::addTrace(L"An error occurred while releasing a component.");
        }
        return 1;
    }
    // Settled once, so that the peer and the local children are told the same reason.
    int32_t reason = getReleaseReason(&p->reason);
    bool remoteOk = true;
    bool localOk = true;
    // The peer's half is told first, while this one can still reach its channel.
    if ((p->flags & kReleaseRemote) != 0) {
        try {
            remoteOk = m_component->releaseRemote(reason);
        } catch (...) {
            veltrane::addTrace(
                L"Caught an exception while attempting to execute the remote implementation of a component's "
                L"release method.");
            remoteOk = false;
        }
    }
    if ((p->flags & kReleaseLocal) != 0) {
        try {
            localOk = m_component->releaseLocal(reason);
        } catch (...) {
            veltrane::addTrace(
                L"Caught an exception while attempting to execute the local implementation of a component's "
                L"release method.");
            localOk = false;
        }
    }
    if (remoteOk && localOk) return 0;
    const wchar_t* name = m_component->getLocalClassName();
    if (name != nullptr) {
        veltrane::addTrace(L"An error occurred while releasing a %ls component.", name);
    } else {
        veltrane::addTrace(L"An error occurred while releasing a component.");
    }
    return 1;
}

// If another thread is already releasing the component, this waits for it and returns its result.
bool CS_Component::release(int32_t flags, int32_t reason) { return invokeRelease(flags, reason, true); }

// If another thread is already releasing the component, this returns true at once; true then means
// that the release is under way, not that it has succeeded.
bool CS_Component::releaseWithoutWaiting(int32_t flags, int32_t reason) {
    return invokeRelease(flags, reason, false);
}

bool CS_Component::invokeRelease(int32_t flags, int32_t reason, bool waitForOther) {
    try {
        if ((flags & kReleaseBoth) == 0) {
            // Asking for nothing must not spend the release: it stays available.
            veltrane::Exception refused(L"Invalid execution options.");
            (void)refused;
            veltrane::addTrace(
                L"An error occurred while attempting to execute a component's release method.");
            return false;
        }
        ReleaseMethod::Parameters parameters(flags, m_releaseMethod.get(), reason);
        int32_t result = m_releaseMethod->execute(&parameters, 0);
        // The call was made with no waiting time, so this says that the release is already in
        // other hands. The second query, also without waiting, tells apart a call from inside the
        // release, one that has completed meanwhile and one still running.
        if (result == OneTimeMethod::TimedOut) {
            int32_t wait = m_releaseMethod->waitForCompletion(0);
            if (wait == OneTimeMethod::CalledFromBody) {
                // Asked from inside the release itself: it is not finished yet.
                return !waitForOther;
            }
            if (wait != OneTimeMethod::Completed) {
                if (!waitForOther) return true;
                wait = m_releaseMethod->waitForCompletion(kNoTimeout);
                if (wait != OneTimeMethod::Completed) return false;
            }
            // The state of a completed release is taken as its result, so a late caller learns the
            // same outcome as the one who ran it.
            result = m_releaseMethod->getState();
        }
        return result == 0;
    } catch (...) {
        addError(L"Caught an exception attempting to execute a component's release method.");
        return false;
    }
}

// Returns 0 once the release has completed, 258 on a time-out and -1 if no release has been
// started or the wait failed. A call from inside the release also gets 0, because that thread
// cannot wait for itself.
int32_t CS_Component::waitForRelease(uint32_t timeoutMs) {
    if (!m_releaseMethod || m_releaseMethod->getState() == OneTimeMethod::NotRun) return -1;
    int32_t wait = m_releaseMethod->waitForCompletion(timeoutMs);
    if (wait == OneTimeMethod::Completed || wait == OneTimeMethod::CalledFromBody) return 0;
    if (wait == OneTimeMethod::TimedOut) return 258;
    return -1;
}

bool CS_Component::releaseLocal(int32_t reason) {
    bool failed = false;
    // Comes first: getChannel now gives nothing, so no new request starts from here or from the
    // children while they are taken apart.
    setSuspended(true);
    veltrane::SyncRequest::Manager* manager = nullptr;
    {
        Synchronized guard(m_lock);
        // Read directly, since getSyncRequestManager would create a manager just to have its
        // requests cancelled.
        manager = m_syncRequests.get();
    }
    if (manager != nullptr) manager->cancelAll();
    std::vector<int32_t> ids;
    if (enumChildren(ids) < 0) {
        csfail::situation(getProgramMonitor(), CS_FLAGS_CAUGHT, CS_ERR_ENUM_CHILDREN_FAILED, nullptr);
        failed = true;
    } else {
        for (int32_t id : ids) {
            // Taken out of the map before it is released. When the child then tries to leave
            // through removeChildIfSame, it finds no entry, and its id is not freed a second time.
            // A child that has left since the snapshot is skipped.
            CS_RCPtr<CS_Component*> child = removeChild(id);
            if (!child) continue;
            // Does not wait, so that a child whose release is running on another thread cannot
            // hold this one up. A failure is noted and the remaining children are still released.
            if (!child->releaseWithoutWaiting(kReleaseLocal, reason)) {
                const wchar_t* name = child->getLocalClassName();
                addError(L"An error occurred while releasing the local implementation of a %ls component.",
                         name != nullptr ? name : L"unknown");
                failed = true;
            }
        }
    }
    CS_RCPtr<CS_Component*> parent = m_parent;
    if (parent) {
        // Only this very component leaves: its id may already belong to another child.
        parent->removeChildIfSame(getId(), this);
        // Parent and child hold references to each other, and this ends the child's side. From
        // here on getProgramMonitor no longer finds an ancestor's monitor.
        m_parent = nullptr;
    }
    // Keeps the entries alive past the locked block, so that the factories' last references go,
    // and their destructors run, without m_lock being held.
    std::vector<std::shared_ptr<FactoryEntry>> dropped;
    {
        Synchronized guard(m_lock);
        if (FactoryMap* map = factories()) {
            FactoryMap::Iteration walk(*map, true);
            for (; walk.hasMore(); walk.next()) dropped.push_back(walk.value());
            map->clear();
        }
    }
    dropped.clear();
    if (failed) {
        const wchar_t* name = getLocalClassName();
        addError(L"An error occurred while releasing the local implementation of a %ls component.",
                 name != nullptr ? name : L"unknown");
    }
    return !failed;
}

bool CS_Component::releaseRemote(int32_t reason) {
    try {
        CS_RCPtr<CS_Component*> parent = m_parent;
        // The parent is asked because this component's own getChannel refuses once the release has
        // started.
        CS_RCPtr<CS_Channel*> channel = parent ? parent->getChannel(true) : getChannel(true);
        // Without a channel there is nobody to tell, which counts as success and lets the local
        // release go on.
        if (!channel) return true;
        int32_t revision = 0;
        bool known = false;
        try {
            known = getPeerComponentRevision(revision);
        } catch (...) {
            known = false;
        }
        if (!known) throw veltrane::Exception(L"Failed to lookup version of remote implementation.");
        // Revision 4 and above get a release request that is answered; revision 3 and below get
        // the plain one further down, where true means that it was sent and not that the peer has
        // released its half.
        if (revision > 3) {
            // Addressed to the parent, whose half at the peer is still there to answer after the
            // child has gone. Without a parent the component is addressed itself, with the id 0.
            CS_RCPtr<CS_ComponentNode*> addressee =
                parent ? CS_RCPtr<CS_ComponentNode*>(parent) : CS_RCPtr<CS_ComponentNode*>(this);
            uint32_t timeout = veltrane::TimeScale::scaled(kRemoteReleaseTimeoutMs);
            CS_RCPtr<ReleaseRequest*> request(new ReleaseRequest(addressee, reason, timeout));
            CS_RCPtr<CS_Channel*> out = request->getChannel();
            out->writeInt(parent ? getId() : 0);
            out->writeInt(reason);
            // Where nobody but this thread could read the answer, it is not awaited.
            bool awaitable = canReceiveAnswers();
            request->end();
            if (!awaitable) return true;
            // Waited for after request->end(), so that the request is on its way and the channel
            // is free for the answer. A result other than 0 ends in the catch below and makes the
            // release count as failed.
            if (request->wait(timeout) != 0) throw veltrane::Exception(CS_ERR_TIMEOUT, nullptr);
            return request->getResult();
        }
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), channel, CS_REQ_RELEASE);
        request.flush();
        request.end();
        return true;
    } catch (...) {
        const wchar_t* remote = getRemoteClassName();
        if (remote != nullptr) {
            addError(L"An error occurred while attempting to release a remote %s component.", remote);
        } else {
            addError(
                L"An error occurred while attempting to release the remote implementation of a component.");
        }
        return false;
    }
}

CS_Component::ReleaseRequest::ReleaseRequest(const CS_RCPtr<CS_ComponentNode*>& addressee, int32_t reason,
                                             uint32_t timeoutMs)
    : veltrane::SyncRequest(addressee, CS_REQ_RELEASE_CHILD, timeoutMs), m_reason(reason) {}

CS_Component::ReleaseRequest::~ReleaseRequest() = default;

void CS_Component::ReleaseRequest::readReply(CS_InRequest& answer) {
    // What is left to read is the boolean that handleReleaseChild writes after the number. It is
    // stored here by the reading thread and fetched by the waiting one.
    m_answer.store(answer.getChannel()->readBoolean());
}

bool CS_Component::ReleaseRequest::getResult() {
    // A wait of 0 just tests whether the answer has come. Without the test, a missing answer could
    // not be told from the peer's false.
    if (wait(0) != 0) {
        throw veltrane::Exception(
            L"Attempted to read the result of the release request before the response was received.");
    }
    return m_answer.load();
}

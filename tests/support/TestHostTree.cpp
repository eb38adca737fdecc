/*
 * Builds a client component tree and a mirrored host tree in one process and passes requests
 * between them over a memory channel pair. Adding a client component also adds a host child with
 * the same id, so a host request finds its target by walking the same ids from the root. A request
 * is queued by the host side, dispatched by the client, and the reply bytes are then taken from
 * the stream to the host. Components and class factories follow switches set by the test and write
 * their steps to a shared journal. Teardown stops the serving threads before the tree is released.
 */
#include "TestHostTree.h"

#include <cstdio>
#include <stdexcept>

#include "CS_Channel.h"
#include "CS_ClassVersionMap.h"
#include "CS_Failure.h"
#include "CS_IdManager.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "Signal.h"

namespace zvtest {

// --- Journal -----------------------------------------------------------------------

void Journal::add(const std::wstring& entry) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(entry);
}

// Answers a copy made under the lock, so a test can walk it while other threads go on adding
// entries.
std::vector<std::wstring> Journal::entries() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries;
}

void Journal::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.clear();
}

// --- ClientRootComponent -----------------------------------------------------------

void ClientRootComponent::setChannel(const CS_RCPtr<CS_Channel*>& channel) { m_channel = channel; }

// The create flag is ignored: the answer is whatever setChannel stored last, which is null before
// the pair exists and again during teardown.
CS_RCPtr<CS_Channel*> ClientRootComponent::getChannel(bool) { return m_channel; }

// Reports success but keeps the channel, because the root holds its one channel until setChannel
// replaces it.
bool ClientRootComponent::releaseChannel(const CS_RCPtr<CS_Channel*>&) { return true; }

bool ClientRootComponent::canReceiveAnswers() {
    return CS_Component::canReceiveAnswers() && m_answersReach.load();
}

// --- RecordingComponent ------------------------------------------------------------

RecordingComponent::RecordingComponent(std::shared_ptr<Journal> journal, const std::wstring& name)
    : m_journal(std::move(journal)), m_name(name) {}

// A hook stays failing for the component's lifetime, as nothing removes a name. Naming it twice
// changes nothing, and a name that no hook looks up has no effect.
void RecordingComponent::failHook(const std::wstring& hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_failing.insert(hook);
}

void RecordingComponent::setHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handler = std::move(handler);
}

void RecordingComponent::setReleaseHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_releaseHook = std::move(hook);
}

bool RecordingComponent::fails(const std::wstring& hook) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_failing.count(hook) != 0;
}

// Shared exit of the failing hooks. Its false is returned directly by the hook, so the base
// class's hook is skipped.
bool RecordingComponent::failed() {
    m_journal->add(m_name + L":failed");
    csfail::situation(getProgramMonitor(), 0x40000002u, kHookFailure, nullptr);
    return false;
}

bool RecordingComponent::onSuspend() {
    if (fails(L"suspend")) return failed();
    // The base runs first here, so the journal shows "suspended" only for a suspension that
    // succeeded.
    bool ok = CS_Component::onSuspend();
    if (ok) m_journal->add(m_name + L":suspended");
    return ok;
}

bool RecordingComponent::onResume(const ClientRoles& roles) {
    // Written before the failure check, unlike in the other hooks: a failing resume with roles 6
    // leaves "name:resume:6" and then "name:failed", while a failing refresh leaves only
    // "name:failed".
    m_journal->add(m_name + L":resume:" + std::to_wstring(roles.getRoles()));
    if (fails(L"resume")) {
        // A component that cannot resume stays suspended.
        setSuspended(true);
        return failed();
    }
    return CS_Component::onResume(roles);
}

bool RecordingComponent::onRefresh() {
    if (fails(L"refresh")) return failed();
    m_journal->add(m_name + L":refresh");
    return CS_Component::onRefresh();
}

bool RecordingComponent::onSoloClient() {
    if (fails(L"solo")) return failed();
    m_journal->add(m_name + L":solo");
    return CS_Component::onSoloClient();
}

bool RecordingComponent::onProcessEvent(int32_t event) {
    if (fails(L"event")) return failed();
    m_journal->add(m_name + L":event:" + std::to_wstring(event));
    return CS_Component::onProcessEvent(event);
}

bool RecordingComponent::releaseLocal(int32_t reason) {
    m_journal->add(m_name + L":release:" + std::to_wstring(reason));
    std::function<void()> hook;
    {
        // The hook is copied out and run without the lock. std::mutex is not recursive, so a hook
        // that called setReleaseHook or failHook on this component would otherwise lock up.
        std::lock_guard<std::mutex> guard(m_mutex);
        hook = m_releaseHook;
    }
    if (hook) hook();
    // Whatever the hook or the base release writes to the journal on this thread lands between the
    // "release" and "released" entries.
    bool ok = CS_Component::releaseLocal(reason);
    m_journal->add(m_name + L":released");
    return ok;
}

void RecordingComponent::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    Handler handler;
    {
        // Copied for the same reason as the release hook: the handler may call setHandler, and the
        // running copy stays valid when it does.
        std::lock_guard<std::mutex> guard(m_mutex);
        handler = m_handler;
    }
    // With no handler set, requests get the base class's treatment. A set handler takes over all
    // ids that reach this method.
    if (!handler) {
        CS_Component::processRequest(requestId, channel);
        return;
    }
    handler(requestId, channel);
}

// --- class objects and factories ---------------------------------------------------

bool TestClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

bool TestClassFactory::initialize(const wchar_t* localClassName, const wchar_t* remoteClassName) {
    CS_Component::initialize();
    if (localClassName == nullptr) return false;
    m_local = localClassName;
    // A missing remote name is kept apart from an empty one, so that createPeer can pass null on
    // again.
    m_hasRemote = remoteClassName != nullptr;
    if (m_hasRemote) m_remote = remoteClassName;
    return !m_control->failInitialize.load();
}

bool TestClassFactory::loadClass(bool) {
    ++m_control->loadCalls;
    // The order lets a test steer a load in progress: wait for loading, change the switches, then
    // open the gate. failLoad is read last, so a value set while the load is held still decides
    // its result.
    if (m_control->loading) m_control->loading->set();
    if (m_control->gate) m_control->gate->wait();
    if (m_control->duringLoad) m_control->duringLoad();
    if (m_control->failLoad.load()) {
        csfail::situation(getProgramMonitor(), 0x4000000Au, 11045, L"%ls", m_local.c_str());
        return false;
    }
    return true;
}

void TestClassFactory::createPeer() {
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    createClassFactoryPeer(parent.get(), getId(), m_local.c_str(), m_hasRemote ? m_remote.c_str() : nullptr);
    // Set only after the call returns; if it throws, isPeerCreated still answers false.
    m_peerCreated = true;
}

bool TestClassFactoryClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

// --- TestHostTree ------------------------------------------------------------------

TestHostTree::TestHostTree(int peerRevision, uint32_t minimumId, uint32_t maximumId)
    : m_scope(minimumId, maximumId),
      m_journal(std::make_shared<Journal>()),
      m_factoryControl(std::make_shared<FactoryControl>()),
      m_displayClass(CS_Version(4, 0, 1, 0)),
      m_factoryClass(m_factoryControl) {
    // Registered by address: the class objects are members of this tree, not copies owned by the
    // server.
    m_scope.server().registerClass(CS_Component::kClassName, &m_componentClass);
    m_scope.server().registerClass(kDisplayClient, &m_displayClass);
    m_scope.server().registerClass(CS_ClassFactoryNode::kClassName, &m_factoryClass);

    m_root = new ClientRootComponent();
    m_root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::ClientRoot", L"Test::HostRoot", nullptr);
    m_root->initialize();
    CS_ClassVersionMap versions;
    // The revision is the third part of the version, so peerRevision 4 announces 4.0.4.0.
    versions.set(CS_Component::kClassName, CS_Version(4, 0, static_cast<int16_t>(peerRevision), 0));
    versions.set(kDisplayServer, CS_Version(4, 0, 1, 0));
    m_root->setClassVersions(versions, 1);

    CS_RCPtr<TestComponent*> hostRoot(new TestComponent(L"Test::HostRoot"));
    m_pair.reset(
        new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(m_root), CS_RCPtr<CS_ComponentNode*>(hostRoot)));
    // Possible only now, since the pair needs both roots to be built and the channel comes from
    // the pair.
    m_root->setChannel(m_pair->clientChannel());
}

TestHostTree::~TestHostTree() {
    // Must come first, so that no serving thread dispatches into components while they are being
    // released.
    m_pair->stopServing();
    // The tree holds itself together (parents and children hold each other) until released.
    m_root->release(CS_Component::kReleaseLocal, 5);
    // The root keeps its channel throughout its release and drops it before the pair goes away.
    m_root->setChannel(CS_RCPtr<CS_Channel*>());
    m_pair.reset();
    m_root = nullptr;
}

CS_RCPtr<RecordingComponent*> TestHostTree::add(const std::wstring& name, CS_Component* parent) {
    CS_Component* under = parent != nullptr ? parent : m_root.get();
    CS_RCPtr<RecordingComponent*> component(new RecordingComponent(m_journal, name));
    uint32_t id = under->getIdManager()->allocate();
    std::wstring remote = name + L"_s";
    component->onCreate(CS_RCPtr<CS_Component*>(under), static_cast<int32_t>(id), name.c_str(),
                        remote.c_str(), nullptr);
    component->initialize();
    // The parent's host half must exist already, otherwise hostHalf throws. For name "A" the new
    // half is called "A_s", matching the remote name given to the client component.
    hostHalf(under)->addChild(static_cast<int32_t>(id), remote.c_str());
    return component;
}

CS_RCPtr<TestComponent*> TestHostTree::hostHalf(CS_Component* component) {
    std::vector<int32_t> path;
    CS_RCPtr<CS_Component*> current(component);
    // Collects ids from the component upwards. A component with id 3 under one with id 1 gives the
    // path 3, 1, which is walked backwards below: host root, child 1, child 3. The root itself
    // gives an empty path and so the host root.
    while (current && current.get() != m_root.get()) {
        path.push_back(current->getId());
        current = current->getParentComponent();
    }
    CS_RCPtr<TestComponent*> half = hostRoot();
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        half = dynamic_cast<TestComponent*>(half->getChild(*it).get());
        if (!half) throw std::runtime_error("no host half");
    }
    return half;
}

void TestHostTree::hostSend(CS_Component* target, CS_RequestId requestId, const std::vector<uint8_t>& args) {
    CS_RCPtr<TestComponent*> half = hostHalf(target);
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(half), requestId);
    // The arguments go between opening the request and flushing it, which makes them its body. An
    // empty vector is skipped, as its data pointer may be null.
    if (!args.empty()) m_pair->host().write(args.data(), static_cast<int32_t>(args.size()));
    request.flush();
    request.end();
}

int TestHostTree::clientDispatch() { return m_pair->client().processAvailable(); }

void TestHostTree::hostSendFuzzInput(CS_Component* target, const uint8_t* data, size_t size, size_t at,
                                     const CS_RequestId* ids, size_t idCount) {
    // With three ids, the bytes 04 02 00 AA BB choose ids[1] (4 % 3), length 2 and arguments AA
    // BB. One or two bytes left at the end are ignored. idCount must not be 0, because it is the
    // divisor.
    while (at + 3 <= size) {
        const CS_RequestId id = ids[data[at] % idCount];
        size_t length = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at) length = size - at;
        std::vector<uint8_t> args(data + at, data + at + length);
        at += length;
        // Caught per request, so one that throws does not keep the rest of the input from being
        // sent.
        try {
            hostSend(target, id, args);
        } catch (...) {
        }
    }
    m_pair->toClient().close();
    try {
        // Repeats until a pass handles nothing; an exception ends the dispatching for good.
        while (clientDispatch() > 0) {
        }
    } catch (...) {
    }
}

std::vector<uint8_t> TestHostTree::exchange(CS_Component* target, CS_RequestId requestId,
                                            const std::vector<uint8_t>& args) {
    hostSend(target, requestId, args);
    // Dispatches on the calling thread and does not wait afterwards, so a reply written later by
    // another thread is not in the result.
    clientDispatch();
    return m_pair->toHost().take();
}

// --- hex ---------------------------------------------------------------------------

std::vector<uint8_t> hexBytes(const char* hex) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (const char* p = hex; *p != 0; ++p) {
        char c = *p;
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        // Anything but a hex digit is skipped, even between the two digits of a byte: "4 0" gives
        // 40. A single digit left at the end is dropped.
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for the longest piece: a space, two digits and the terminating zero.
    char piece[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += piece;
    }
    return text;
}

}  // namespace zvtest

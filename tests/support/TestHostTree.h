#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_ClassFactoryNode.h"
#include "CS_Component.h"
#include "CS_ComponentClass.h"
#include "CS_RCPtr.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"

class Signal;

namespace zvtest {

// What the components of a test did, in order, from every thread.
class Journal {
public:
    void add(const std::wstring& entry);
    std::vector<std::wstring> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_entries;
};

// The client's root: owns the client channel of a channel pair (as the
// connection does) and holds the peer's class versions. A test may say that
// answers cannot reach a waiting thread (as on a half-duplex connection).
class ClientRootComponent : public CS_Component {
public:
    void setChannel(const CS_RCPtr<CS_Channel*>& channel);
    void setAnswersReachWaiters(bool reach) { m_answersReach = reach; }

    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    bool releaseChannel(const CS_RCPtr<CS_Channel*>& channel) override;
    bool canReceiveAnswers() override;

private:
    CS_RCPtr<CS_Channel*> m_channel;
    std::atomic<bool> m_answersReach{true};
};

// A client component that writes its life-cycle steps into a journal
// ("name:suspended", "name:resume:6", "name:release:5", ...) and fails the
// hooks a test names. A failing hook records situation kHookFailure as an error.
class RecordingComponent : public CS_Component {
public:
    static constexpr int kHookFailure = 4711;
    typedef std::function<void(CS_RequestId, const CS_RCPtr<CS_Channel*>&)> Handler;

    RecordingComponent(std::shared_ptr<Journal> journal, const std::wstring& name);

    const std::wstring& name() const { return m_name; }
    // "suspend", "resume", "refresh", "solo", "event".
    void failHook(const std::wstring& hook);
    // The handler of the component's own request ids.
    void setHandler(Handler handler);
    // Runs as the component's local release begins.
    void setReleaseHook(std::function<void()> hook);

    bool onSuspend() override;
    bool onResume(const ClientRoles& roles) override;
    bool onRefresh() override;
    bool onSoloClient() override;
    bool onProcessEvent(int32_t event) override;
    bool releaseLocal(int32_t reason) override;
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

private:
    bool fails(const std::wstring& hook);
    bool failed();

    std::shared_ptr<Journal> m_journal;
    std::wstring m_name;
    std::mutex m_mutex;
    std::set<std::wstring> m_failing;
    Handler m_handler;
    std::function<void()> m_releaseHook;
};

// A plain class object of a given version, for the local classes a test names.
class TestClass : public CS_Class {
public:
    explicit TestClass(const CS_Version& version) : CS_Class(version) {}
    CS_ComponentNode* newInstance() override { return new CS_Component(); }
    bool release(CS_ComponentNode* component) override;
};

// How the class factories of a test behave.
struct FactoryControl {
    std::atomic<bool> failInitialize{false};
    std::atomic<bool> failLoad{false};
    std::atomic<int> loadCalls{0};
    // While set, loadClass waits until the gate opens (a version exchange in progress).
    std::shared_ptr<Signal> gate;
    std::shared_ptr<Signal> loading;  // set when a loadClass has started
    // Runs inside loadClass (on the loading thread), when set.
    std::function<void()> duringLoad;
};

// A class factory for framework tests: keeps its pair, asks its parent's peer
// half for the peer factory, and loads as FactoryControl says.
class TestClassFactory : public CS_ClassFactoryNode {
public:
    explicit TestClassFactory(std::shared_ptr<FactoryControl> control) : m_control(std::move(control)) {}

    using CS_ClassFactoryNode::initialize;
    bool initialize(const wchar_t* localClassName, const wchar_t* remoteClassName) override;
    bool loadClass(bool exchange) override;
    void createPeer() override;
    bool isPeerCreated() override { return m_peerCreated.load(); }

    const std::wstring& localClass() const { return m_local; }
    const std::wstring& remoteClass() const { return m_remote; }

private:
    std::shared_ptr<FactoryControl> m_control;
    std::wstring m_local;
    std::wstring m_remote;
    bool m_hasRemote = false;
    std::atomic<bool> m_peerCreated{false};
};

class TestClassFactoryClass : public CS_Class {
public:
    explicit TestClassFactoryClass(std::shared_ptr<FactoryControl> control)
        : CS_Class(CS_Version(4, 0, 0, 0)), m_control(std::move(control)) {}
    CS_ComponentNode* newInstance() override { return new TestClassFactory(m_control); }
    bool release(CS_ComponentNode* component) override;

private:
    std::shared_ptr<FactoryControl> m_control;
};

// A client component tree over an in-memory channel pair with a scripted host.
// The client's root owns the client channel and announces the host's class
// versions ("Veltrane::ComponentServer::CS_Component" 4.0.revision.0 and the
// test display pair); the host side is a TestComponent tree that mirrors the
// client's ids, so that the host can address every client component and
// receive what the client sends to the host's halves.
//
//   TestHostTree tree(4);
//   auto a = tree.add(L"A");
//   auto bytes = tree.exchange(a.get(), CS_REQ_PING);   // the client's reply
class TestHostTree {
public:
    static constexpr const wchar_t* kDisplayClient = L"Test::Display_c";
    static constexpr const wchar_t* kDisplayServer = L"Test::Display_s";

    // Client ids come from minimumId..maximumId (small ids make readable bytes).
    explicit TestHostTree(int peerRevision, uint32_t minimumId = 1, uint32_t maximumId = 100);
    // Stops the serving threads and releases the client tree.
    ~TestHostTree();
    TestHostTree(const TestHostTree&) = delete;
    TestHostTree& operator=(const TestHostTree&) = delete;

    FrameworkTestScope& scope() { return m_scope; }
    MemoryChannelPair& pair() { return *m_pair; }
    CS_RCPtr<ClientRootComponent*> root() const { return m_root; }
    CS_RCPtr<TestComponent*> hostRoot() const { return m_pair->hostRoot(); }
    std::shared_ptr<Journal> journal() const { return m_journal; }
    std::shared_ptr<FactoryControl> factories() const { return m_factoryControl; }

    // A client component under parent (the root when null) with an id from the
    // parent's id manager, and its host half at the same path.
    CS_RCPtr<RecordingComponent*> add(const std::wstring& name, CS_Component* parent = nullptr);
    // The host's half of a client component.
    CS_RCPtr<TestComponent*> hostHalf(CS_Component* component);

    // The host sends the request to the component (args written on the host
    // channel) and the client dispatches what arrived; answers the bytes the
    // client sent back.
    std::vector<uint8_t> exchange(CS_Component* target, CS_RequestId requestId,
                                  const std::vector<uint8_t>& args = {});
    // The host's request only.
    void hostSend(CS_Component* target, CS_RequestId requestId, const std::vector<uint8_t>& args = {});
    // The client dispatches what has arrived; answers how many requests.
    int clientDispatch();
    // Fuzz input as host requests to target: from at, each request is one byte
    // choosing its id from ids, a 16-bit little-endian length and that many
    // argument bytes (cut at the end of the input). The client then meets the
    // end of its input, so requests that announce more than they carry end.
    // Exceptions of either side are swallowed.
    void hostSendFuzzInput(CS_Component* target, const uint8_t* data, size_t size, size_t at,
                           const CS_RequestId* ids, size_t idCount);

private:
    FrameworkTestScope m_scope;
    std::shared_ptr<Journal> m_journal;
    std::shared_ptr<FactoryControl> m_factoryControl;
    CS_ComponentClass m_componentClass;
    TestClass m_displayClass;
    TestClassFactoryClass m_factoryClass;
    CS_RCPtr<ClientRootComponent*> m_root;
    std::unique_ptr<MemoryChannelPair> m_pair;
};

// "40 01 A0 02" -> bytes.
std::vector<uint8_t> hexBytes(const char* hex);
std::string toHex(const std::vector<uint8_t>& bytes);

}  // namespace zvtest

#include "TestSessionHost.h"

#include <chrono>

#include "CS_Bridge.h"
#include "CS_BridgeRouter.h"
#include "CS_Channel.h"
#include "CS_ComponentServer.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "TestSessionScript.h"

namespace zvtest {

namespace {

constexpr CS_RequestId kReport = 200;
constexpr int32_t kMaxRecord = 4084;
constexpr CS_RequestId kProcessInfo = 201;

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

}  // namespace

void HostRecord::add(const std::string& entry) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        listener = m_listener;
    }
    m_changed.notify_all();
    if (listener) listener(entry);
}

void HostRecord::setListener(std::function<void(const std::string&)> listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void HostRecord::setHalfHook(std::function<void(CS_Component&, CS_RequestId)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halfHook = std::move(hook);
}

void HostRecord::noteHalf(CS_Component& half, CS_RequestId id) {
    std::function<void(CS_Component&, CS_RequestId)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_halfHook;
    }
    if (hook) hook(half, id);
}

std::vector<std::string> HostRecord::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

bool HostRecord::waitFor(const std::string& entry, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& e : m_entries)
            if (e == entry) return true;
        return false;
    });
}

RecordingHostHalf::RecordingHostHalf(std::shared_ptr<HostRecord> record, std::string name)
    : m_record(std::move(record)), m_name(std::move(name)) {}

void RecordingHostHalf::processRequest(CS_InRequest& request) {
    const CS_RequestId id = request.getRequestId();
    if (id >= 0x1000) {
        CS_Component::processRequest(request);
        return;
    }
    m_record->add(m_name + " " + std::to_string(id));
    request.end();
    m_record->noteHalf(*this, id);
}

TestProgramMonitor_s::TestProgramMonitor_s(std::shared_ptr<HostRecord> record, std::string name)
    : m_record(std::move(record)), m_name(std::move(name)) {}

void TestProgramMonitor_s::processRequest(CS_InRequest& request) {
    const CS_RequestId id = request.getRequestId();
    if (id == kReport) {
        // The record in the stream form (this half's revision is 2): last
        // error, module, situation, length, then the record's data.
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        for (int i = 0; i < 3; ++i) channel->readInt();
        const int32_t length = channel->readInt();
        std::vector<uint8_t> data(length > 0 && length <= kMaxRecord ? static_cast<size_t>(length) : 0);
        if (!data.empty()) channel->readFully(data.data(), 0, length);
        request.end();
        return;
    }
    if (id != kProcessInfo) {
        CS_ProgramMonitor::processRequest(request);
        return;
    }
    m_record->add(m_name + " " + std::to_string(id));
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    channel->readInt();
    request.readString();
    request.end();
    // Severity and category masks, no frequency limit (revision 2).
    const uint8_t settings[] = {0x3F, 0x7F, 0x00, 0x07};
    CS_OutRequest reply(request);
    reply.getChannel()->write(settings, static_cast<int32_t>(sizeof settings));
    reply.flush();
    reply.end();
}

RecordingHostClass::RecordingHostClass(std::shared_ptr<HostRecord> record, std::string name, int16_t revision,
                                       bool monitor)
    : CS_Class(CS_Version(4, 0, revision, 0)),
      m_record(std::move(record)),
      m_name(std::move(name)),
      m_monitor(monitor) {}

CS_ComponentNode* RecordingHostClass::newInstance() {
    m_record->add("new " + m_name);
    if (m_monitor) return new TestProgramMonitor_s(m_record, m_name);
    return new RecordingHostHalf(m_record, m_name);
}

bool RecordingHostClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

namespace {

// The pinger's host half, its making written into the record.
class RecordingPingerClass : public TestPinger_sClass {
public:
    RecordingPingerClass(std::shared_ptr<PingerHostScript> script, std::shared_ptr<HostRecord> record)
        : TestPinger_sClass(std::move(script), 4), m_record(std::move(record)) {}
    CS_ComponentNode* newInstance() override {
        m_record->add("new Veltrane::ComponentServer::Pinger_s");
        return TestPinger_sClass::newInstance();
    }

private:
    std::shared_ptr<HostRecord> m_record;
};

// A router that cannot reach the target "nowhere" (a host with a relay that is down).
class TestRouter : public CS_BridgeRouter {
public:
    bool openRelayConnection(const wchar_t* target) override {
        if (target != nullptr && std::wstring(target) == TestSessionHostClasses::kUnreachable) return false;
        return CS_BridgeRouter::openRelayConnection(target);
    }
};

class TestRouterClass : public CS_BridgeRouterClass {
public:
    explicit TestRouterClass(std::shared_ptr<HostRecord> record) : m_record(std::move(record)) {}
    CS_ComponentNode* newInstance() override {
        m_record->add("new Veltrane::ComponentServer::CS_BridgeRouter");
        return new TestRouter();
    }

private:
    std::shared_ptr<HostRecord> m_record;
};

// The plain bridge, its making written into the record.
class RecordingBridgeClass : public CS_BridgeClass {
public:
    explicit RecordingBridgeClass(std::shared_ptr<HostRecord> record) : m_record(std::move(record)) {}
    CS_ComponentNode* newInstance() override {
        m_record->add("new Veltrane::ComponentServer::CS_Bridge");
        return CS_BridgeClass::newInstance();
    }

private:
    std::shared_ptr<HostRecord> m_record;
};

}  // namespace

TestSessionHostClasses::TestSessionHostClasses(int16_t sessionRevision, const std::string& script)
    : m_monitor(new RecordingHostClass(m_record, narrow(kMonitorHalf), 2, true)),
      m_session(script.empty() ? static_cast<CS_Class*>(new RecordingHostClass(m_record, narrow(kSessionHalf),
                                                                               sessionRevision, false))
                               : new ScriptedSessionHostClass(m_record, script, sessionRevision)),
      m_pingerClass(new RecordingPingerClass(m_pinger, m_record)),
      m_router(new TestRouterClass(m_record)),
      m_bridge(new RecordingBridgeClass(m_record)) {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
        server->findClass(CS_BridgeRouter::kClassName, m_builtInRouter);
        server->registerClass(CS_BridgeRouter::kClassName, m_router.get());
        server->findClass(CS_Bridge::kClassName, m_builtInBridge);
        server->registerClass(CS_Bridge::kClassName, m_bridge.get());
        server->registerClass(kMonitorHalf, m_monitor.get());
        server->registerClass(kSessionHalf, m_session.get());
        server->registerClass(TestPinger_s::kClassName, m_pingerClass.get());
    }
}

TestSessionHostClasses::~TestSessionHostClasses() {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
        CS_Class* removed = nullptr;
        server->unregisterClass(kMonitorHalf, removed);
        server->unregisterClass(kSessionHalf, removed);
        server->unregisterClass(TestPinger_s::kClassName, removed);
        if (m_builtInRouter != nullptr) server->registerClass(CS_BridgeRouter::kClassName, m_builtInRouter);
        if (m_builtInBridge != nullptr) server->registerClass(CS_Bridge::kClassName, m_builtInBridge);
    }
    // Components the framework still holds hand themselves back at its shutdown.
    static std::vector<std::unique_ptr<CS_Class>>* retired = new std::vector<std::unique_ptr<CS_Class>>();
    retired->push_back(std::move(m_monitor));
    retired->push_back(std::move(m_session));
    retired->push_back(std::move(m_pingerClass));
    retired->push_back(std::move(m_router));
    retired->push_back(std::move(m_bridge));
}

}  // namespace zvtest

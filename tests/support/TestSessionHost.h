#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_ProgramMonitor.h"
#include "TestPingerHost.h"

class CS_ComponentServer;

namespace zvtest {

// What the host halves of a session saw, in order: "new <class>" when the
// host made a half, "<class> <request id>" for every request that reached one.
class HostRecord {
public:
    void add(const std::string& entry);
    // Also hands every entry to listener (on the thread that adds it).
    void setListener(std::function<void(const std::string&)> listener);
    // Also hands every host half that takes a request of its own to hook,
    // with the request's id (on the thread that dispatched it).
    void setHalfHook(std::function<void(CS_Component& half, CS_RequestId id)> hook);
    void noteHalf(CS_Component& half, CS_RequestId id);
    std::vector<std::string> entries() const;
    bool waitFor(const std::string& entry, uint32_t timeoutMs) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_entries;
    std::function<void(const std::string&)> m_listener;
    std::function<void(CS_Component&, CS_RequestId)> m_halfHook;
};

// A host half that writes every request of its own into the record.
class RecordingHostHalf : public CS_Component {
public:
    RecordingHostHalf(std::shared_ptr<HostRecord> record, std::string name);

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

private:
    std::shared_ptr<HostRecord> m_record;
    const std::string m_name;
};

// The host's log: a program monitor of the host's own (so that the in-process
// host's situations stay on its side), which answers the process information
// (request 201) with its settings and takes the client's reports (request 200).
class TestProgramMonitor_s : public CS_ProgramMonitor {
public:
    TestProgramMonitor_s(std::shared_ptr<HostRecord> record, std::string name);

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

private:
    std::shared_ptr<HostRecord> m_record;
    const std::string m_name;
};

class RecordingHostClass : public CS_Class {
public:
    RecordingHostClass(std::shared_ptr<HostRecord> record, std::string name, int16_t revision, bool monitor);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    std::shared_ptr<HostRecord> m_record;
    const std::string m_name;
    const bool m_monitor;
};

// The host's classes of a client session, registered with the component server
// for the scope's life (before the client connects, so that the connection
// start tells the client their versions): "Veltrane::ComponentServer::
// ProgramMonitor_s", "Veltrane::TQP::Server" at the revision the test chooses,
// the pinger's host half, the bridge (its making recorded) and a bridge router
// that cannot reach kUnreachable.
class TestSessionHostClasses {
public:
    static constexpr const wchar_t* kMonitorHalf = L"Veltrane::ComponentServer::ProgramMonitor_s";
    static constexpr const wchar_t* kSessionHalf = L"Veltrane::TQP::Server";
    // The bridge target the host's router cannot reach.
    static constexpr const wchar_t* kUnreachable = L"nowhere";

    // A non-empty script names the session half's script (ScriptedSessionHost_s);
    // without one the session half only records the requests.
    explicit TestSessionHostClasses(int16_t sessionRevision = 1, const std::string& script = std::string());
    ~TestSessionHostClasses();
    TestSessionHostClasses(const TestSessionHostClasses&) = delete;
    TestSessionHostClasses& operator=(const TestSessionHostClasses&) = delete;

    std::shared_ptr<HostRecord> record() const { return m_record; }
    std::shared_ptr<PingerHostScript> pinger() const { return m_pinger; }

private:
    std::shared_ptr<HostRecord> m_record = std::make_shared<HostRecord>();
    std::shared_ptr<PingerHostScript> m_pinger = std::make_shared<PingerHostScript>();
    // Class objects outlive the framework's last reference to their components.
    std::unique_ptr<RecordingHostClass> m_monitor;
    std::unique_ptr<CS_Class> m_session;
    std::unique_ptr<TestPinger_sClass> m_pingerClass;
    std::unique_ptr<CS_Class> m_router;
    std::unique_ptr<CS_Class> m_bridge;
    CS_Class* m_builtInRouter = nullptr;
    CS_Class* m_builtInBridge = nullptr;
};

}  // namespace zvtest

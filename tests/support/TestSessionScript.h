#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CS_Class.h"
#include "CS_Component.h"

namespace zvtest {

class HostRecord;

// The host's session half that runs a whole session once the client's connect
// request arrives: it asks for the client information under a 512-bit key of
// its own, starts the session, asks for the printers, keeps, reads and deletes
// a credential blob, configures and collects the client logs and ends with a
// close code or, for "reconnect", lets the test drop the connection and
// checks on the next one that the client presents the same session.
//
// Every reply goes into the record, one line each, "script <connection>
// <request> <what came back>" (raw replies as hex). The last line of a
// connection asks the test to end it from the host's side: "script
// <connection> close me" after the close code, "... drop me" without one.
class ScriptedSessionHost_s : public CS_Component {
public:
    // Kept across the connections of one host process.
    struct Progress {
        std::mutex mutex;
        int connections = 0;
    };

    ScriptedSessionHost_s(std::shared_ptr<HostRecord> record, std::shared_ptr<Progress> progress,
                          std::string script);
    ~ScriptedSessionHost_s() override;

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

    // The host's session number and reconnect id.
    static constexpr int32_t kSessionNumber = 4242;
    static constexpr int32_t kReconnectId = 77;

private:
    void run(int connection);
    void firstConnection(int connection);
    void reconnection(int connection);
    void report(int connection, const std::string& what);

    std::shared_ptr<HostRecord> m_record;
    std::shared_ptr<Progress> m_progress;
    const std::string m_script;
    std::thread m_thread;
};

class ScriptedSessionHostClass : public CS_Class {
public:
    ScriptedSessionHostClass(std::shared_ptr<HostRecord> record, std::string script, int16_t revision);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    std::shared_ptr<HostRecord> m_record;
    std::shared_ptr<ScriptedSessionHost_s::Progress> m_progress =
        std::make_shared<ScriptedSessionHost_s::Progress>();
    const std::string m_script;
};

}  // namespace zvtest

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CS_Component.h"
#include "CS_RCPtr.h"
#include "PrintTestTree.h"
#include "SessionParameters.h"
#include "Session_c.h"
#include "TestHostTree.h"

namespace zvtest {

// Keeps the session objects its descendants register, as a connection does;
// refuses numbers of 0 or below as a connection does.
class SessionObjectKeeper : public CS_Component {
public:
    bool addSessionObject(int32_t key, void* object) override;
    bool findSessionObject(int32_t key, void*& object) override;
    bool removeSessionObject(int32_t key, void*& object) override;
    size_t count() const { return m_objects.size(); }

private:
    std::map<int32_t, void*> m_objects;
};

// A session component under a session-object keeper over an in-memory
// channel pair, its host half "Veltrane::TQP::Server" of the given class
// revision, with its own recording monitor and parameters record.
class SessionTestTree {
public:
    explicit SessionTestTree(std::optional<int> hostRevision);
    ~SessionTestTree();

    // The host sends the request; hex of the reply's arguments ("" for no reply).
    std::string send(CS_RequestId id, const std::vector<uint8_t>& args = {});
    // Ids of the situations recorded since the last call (messages left out).
    std::vector<int> situations();

    TestHostTree tree;
    CS_RCPtr<RecordingMonitor*> monitor;
    CS_RCPtr<SessionObjectKeeper*> keeper;
    CS_RCPtr<Session_c*> session;
    SessionParameters parameters;

private:
    CS_RCPtr<CS_ProgramMonitor> m_previous;
};

}  // namespace zvtest

#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "CS_Class.h"
#include "CS_ClassFactory.h"
#include "CS_Component.h"
#include "CS_Connection.h"

namespace zvtest {

// The host's half of the clipboard component: sends the host's clipboard
// requests and answers the client's (announcements, data requests and reads
// from its own clipboard table, the initialise-server notice).
class TestClipboardHost : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Test::ClipboardHost";

    explicit TestClipboardHost(int revision) : m_revision(revision) {}

    // Made as a host makes it: through the class factory the host connection
    // asks the client for (the host's own id range set first). Null when
    // either fails; the factory goes to *factory when asked for.
    static CS_RCPtr<TestClipboardHost*> makeOn(const CS_RCPtr<CS_Connection*>& hostConnection,
                                               CS_RCPtr<CS_ClassFactory*>* factory = nullptr);

    // Request 4; the client's int answer (0 when this revision gets none).
    int32_t start(int32_t transferFlags, uint32_t timeoutMs);
    // Request 1 (formats without names); the status byte, or 1 when this revision gets none.
    bool announce(const std::vector<uint32_t>& formats, uint32_t timeoutMs);
    // Requests 2 and 3: a whole format of the client's clipboard; false when it has none.
    bool fetch(uint32_t format, std::vector<uint8_t>& data, uint32_t timeoutMs);
    void stopClient(uint32_t timeoutMs);

    // What the host's clipboard holds for the client to fetch.
    void setData(uint32_t format, const std::vector<uint8_t>& data);
    // The client's announcements, in order, and how many initialise-server notices came.
    std::vector<std::vector<uint32_t>> announcements();
    int initServers();

    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

private:
    int m_revision;
    std::mutex m_mutex;
    std::map<uint32_t, std::vector<uint8_t>> m_data;
    std::vector<uint8_t> m_serving;
    std::vector<std::vector<uint32_t>> m_announcements;
    int m_initServers = 0;
};

// The class object of the host half, version 4.0.revision.0.
class TestClipboardHostClass : public CS_Class {
public:
    explicit TestClipboardHostClass(int revision);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    int m_revision;
};

}  // namespace zvtest

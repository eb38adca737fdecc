#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The session's client data that outlives each connection attempt: filled from
// the command line, handed to the session component, which updates it from the
// host, and kept so that a reconnection presents the same session.
struct SessionParameters {
    static constexpr size_t kMaxAuthority = 259;
    static constexpr size_t kMaxHostList = 2047;

    std::wstring commandLine;
    int32_t sessionNumber = 0;
    uint64_t serverId = 0;
    std::wstring authority;
    // Absent when the command line gave none. Sent to the host and nowhere else.
    std::unique_ptr<std::wstring> credentials;
    int32_t clientVersion[4] = {0, 0, 0, 0};
    std::string hostList;

    // Reconnection data the session component keeps.
    std::wstring bridgeTargetName;
    int32_t reconnectId = 0;
    std::string sessionKey;
    uint32_t sessionFlags = 0;

    // Forgets what would make a new connection resume the old session.
    void clearReconnectionData() {
        sessionNumber = 0;
        bridgeTargetName.clear();
        reconnectId = 0;
        sessionKey.clear();
        authority.clear();
        credentials.reset();
    }
};

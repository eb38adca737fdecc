#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DisplayCapabilities.h"
#include "TimeZoneInfo.h"

// The session's client data that outlives each connection attempt: filled from
// the command line, handed to the session component, which updates it from the
// host, and kept so that a reconnection presents the same session.
struct SessionParameters {
    static constexpr size_t kMaxAuthority = 259;
    static constexpr size_t kMaxHostList = 2047;

    std::wstring commandLine;
    // Always empty; it travels as a present, empty text.
    std::wstring secondText;
    DisplayCapabilities displayCapabilities;
    int32_t sessionNumber = 0;
    uint64_t serverId = 0;
    std::wstring authority;
    // Absent when the command line gave none. Sent to the host and nowhere else.
    std::unique_ptr<std::wstring> credentials;
    int32_t clientVersion[4] = {0, 0, 0, 0};
    TimeZoneInfo timeZone;
    std::wstring firstLocale;
    std::wstring secondLocale;
    // Absent until the host asks for a record of version 7 or more.
    std::unique_ptr<std::wstring> computerName;
    std::string hostList;

    // Reconnection data the session component keeps.
    std::wstring bridgeTargetName;
    int32_t reconnectId = 0;
    // 16 bytes once made; empty means all zero.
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

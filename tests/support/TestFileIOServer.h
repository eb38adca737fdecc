#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_RCPtr.h"

class CS_Channel;

namespace zvtest {

// The host's half "Veltrane::TQP::FileIOServer" of the client drives for the
// test host: sends the client's half a request and reads its reply, as a
// host's file redirector would.
class TestFileIOServer : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::FileIOServer";

    typedef std::function<void(CS_Channel&)> Writer;
    typedef std::function<void(CS_Channel&)> Reader;

    // Sends the request with the arguments write puts on the channel and hands
    // the reply to read; false when no reply came within timeoutMs.
    bool call(CS_RequestId requestId, const Writer& write, const Reader& read, uint32_t timeoutMs);

    // The usual shapes of a reply.
    struct Status {
        bool ok = false;
        int32_t error = 0;
    };
    // S, E: a request whose reply is the status and, on failure, the error.
    Status callStatus(CS_RequestId requestId, const Writer& write, uint32_t timeoutMs);

    static void writeLong(CS_Channel& channel, int64_t value);
};

// Its class object, at version 4.0.revision.0.
class TestFileIOServerClass : public CS_Class {
public:
    explicit TestFileIOServerClass(int16_t revision);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;
};

}  // namespace zvtest

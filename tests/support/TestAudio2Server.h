#pragma once

#include <cstdint>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"

namespace zvtest {

// The host's half of the sound output for tests: sends the open, close and
// data requests laid out for the revision of its own class version, as a
// host of that revision would.
class TestAudio2Server : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::Audio2Server";

    // The revision of the class object that made this half.
    int32_t revision() const;

    // The open request with the 18 format bytes, the leading int (revision 1
    // and later) and the two trailing ints (revision 3 and later). Answers
    // the reply's byte, -1 when no reply came within waitMs.
    int open(const std::vector<uint8_t>& format, uint32_t waitMs, int32_t leading = 0, int32_t value1 = 0,
             int32_t value2 = 0);
    // Request 1 with exactly these body bytes; the reply's byte or -1.
    int openRaw(const std::vector<uint8_t>& body, uint32_t waitMs);
    void close();
    // Request 3: the length, the packet and (revision 3 and later) extra.
    void sendData(const std::vector<uint8_t>& packet, int32_t extra = 0);
    // Any request with exactly these body bytes, no reply awaited.
    void sendRaw(CS_RequestId requestId, const std::vector<uint8_t>& body);
};

// Its class object, of the version a test gives.
class TestAudio2ServerClass : public CS_Class {
public:
    explicit TestAudio2ServerClass(const CS_Version& version) : CS_Class(version) {}
    CS_ComponentNode* newInstance() override { return new TestAudio2Server(); }
    bool release(CS_ComponentNode* component) override {
        delete component;
        return true;
    }
};

}  // namespace zvtest

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"

class CS_OutRequest;

namespace zvtest {

// The host's half of the browser plug-in bridge for tests, under a class name
// of the tests' own: sends a plug-in call laid out for the revision of its own
// class version and reads the reply.
class TestBrowserHost : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Test::BrowserComponentHost";

    struct Reply {
        bool arrived = false;
        int32_t result = 0;
        std::wstring text;
    };

    int32_t revision() const;
    // Function name, A, count, B (revision 1 and later), then the strings
    // (count need not match their number). No reply within waitMs: arrived false.
    Reply call(CS_RequestId requestId, const std::wstring& functionName, int32_t a, int32_t count, int32_t b,
               const std::vector<std::wstring>& strings, uint32_t waitMs);
    // A request without arguments.
    Reply callBare(CS_RequestId requestId, uint32_t waitMs);

private:
    Reply finish(CS_OutRequest& out, uint32_t waitMs);
};

class TestBrowserHostClass : public CS_Class {
public:
    explicit TestBrowserHostClass(const CS_Version& version) : CS_Class(version) {}
    CS_ComponentNode* newInstance() override { return new TestBrowserHost(); }
    bool release(CS_ComponentNode* component) override {
        delete component;
        return true;
    }
};

}  // namespace zvtest

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BrowserComponentClientClass.h"

// The browser plug-in bridge: the host names a function of the plug-in library
// with its arguments; the library is loaded for the call, its entry point is
// called, the library is closed again, and the host gets the entry point's
// result number and text. Requests run one at a time on the dispatching thread.
class BrowserComponentClientDL : public BrowserComponentClient {
public:
    // Host strings beyond this count fail the request.
    static constexpr int32_t kMaxArgumentCount = 4096;

    BrowserComponentClientDL();
    ~BrowserComponentClientDL() override;

    // Makes this variant the one the browser class object creates.
    static void install();
    // Back to the refusing component.
    static void uninstall();

    void initialize() override;
    // Always true: the component carries plug-in calls.
    virtual bool isAvailable() const { return true; }

    // Requests 1 and 2: function name, A, count, [B], count strings; the reply
    // carries the entry point's result and text. Failures send no reply.
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

    // Loads the library, calls its entry point and closes it again; the
    // result text is copied into resultText (empty when the plug-in gave none).
    // Throws a CS_Exception when the library or its entry point is missing.
    int32_t callJSFunction(uint32_t b, uint32_t requestId, const wchar_t* functionName, uint32_t count,
                           const std::vector<std::wstring>& arguments, uint32_t a, std::wstring& resultText,
                           int32_t& value);
};

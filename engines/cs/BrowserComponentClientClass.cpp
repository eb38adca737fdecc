#include "BrowserComponentClientClass.h"

#include "CS_Version.h"

BrowserComponentClient::BrowserComponentClient() = default;

BrowserComponentClient::~BrowserComponentClient() = default;

void BrowserComponentClient::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    addError(
        L"The browser plug-in component cannot handle request %d: this client does not carry browser plug-in "
        L"calls.",
        requestId);
    CS_Component::processRequest(requestId, channel);
}

BrowserComponentClientClass::BrowserComponentClientClass() : CS_Class(CS_Version(4, 0, 1, 0)) {}

BrowserComponentClientClass::~BrowserComponentClientClass() = default;

CS_ComponentNode* BrowserComponentClientClass::newInstance() {
    try {
        return new BrowserComponentClient();
    } catch (...) {
        return nullptr;
    }
}

bool BrowserComponentClientClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

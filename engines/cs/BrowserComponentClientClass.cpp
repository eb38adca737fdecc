/*
 * Supplies a component that refuses its requests, and the class object that creates either it or
 * whatever an installed maker returns.
 */
#include "BrowserComponentClientClass.h"

#include "CS_Failure.h"
#include "CS_Version.h"

BrowserComponentClient::BrowserComponentClient() = default;

BrowserComponentClient::~BrowserComponentClient() = default;

void BrowserComponentClient::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    // The reason is recorded before the base class, which does the refusing, gets the request.
    addError(
        L"The browser plug-in component cannot handle request %d: this client does not carry browser plug-in "
        L"calls.",
        requestId);
    CS_Component::processRequest(requestId, channel);
}

std::atomic<BrowserComponentClientClass::Maker> BrowserComponentClientClass::s_maker{nullptr};

BrowserComponentClientClass::BrowserComponentClientClass() : CS_Class(CS_Version(4, 0, 1, 0)) {}

BrowserComponentClientClass::Maker BrowserComponentClientClass::installMaker(Maker maker) {
    return s_maker.exchange(maker);
}

BrowserComponentClientClass::~BrowserComponentClientClass() = default;

CS_ComponentNode* BrowserComponentClientClass::newInstance() {
    try {
        // Loaded once, so a maker removed by another thread between test and call cannot leave a
        // null pointer here.
        if (Maker maker = s_maker.load()) return maker();
        return new BrowserComponentClient();
    } catch (...) {
        // Exceptions, the maker's included, stop here: they are reported and the caller gets null.
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::processMonitor(), 9);
        csfail::frame(error, 0x40000010, L"Stack Trace: BrowserComponentClientClass::newInstance()");
        csfail::report(error);
        return nullptr;
    }
}

bool BrowserComponentClientClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

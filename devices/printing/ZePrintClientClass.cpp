#include "printing/ZePrintClientClass.h"

#include <mutex>
#include <new>

#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "printing/ZePrintClientUnix.h"

namespace {

std::mutex g_mutex;
CS_Class* g_registered = nullptr;  // owned while registered

}  // namespace

ZePrintClientClass::ZePrintClientClass(PrintBackEnd backEnd)
    : CS_Class(CS_Version(4, 0, 4, 0)), m_backEnd(std::move(backEnd)) {}

ZePrintClientClass::~ZePrintClientClass() = default;

CS_ComponentNode* ZePrintClientClass::newInstance() {
    try {
        return new ZePrintClientUnix(m_backEnd);
    } catch (...) {
        return nullptr;
    }
}

bool ZePrintClientClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

bool registerPrintClientClass(const PrintBackEnd& backEnd) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_registered != nullptr) return false;
    try {
        if (!CS_ComponentServer::startup(0, 0)) return false;
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        CS_Class* classObject = new (std::nothrow) ZePrintClientClass(backEnd);
        if (server == nullptr || classObject == nullptr ||
            !server->registerClass(ZePrintClient::kClassName, classObject)) {
            delete classObject;
            CS_ComponentServer::shutdown();
            return false;
        }
        g_registered = classObject;
        return true;
    } catch (...) {
        return false;
    }
}

bool unregisterPrintClientClass() {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_registered == nullptr) return false;
    try {
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* found = nullptr;
            server->unregisterClass(ZePrintClient::kClassName, found);
        }
    } catch (...) {
    }
    delete g_registered;
    g_registered = nullptr;
    CS_ComponentServer::shutdown();
    return true;
}

#include "printing/ZePrintClientClass.h"

#include <mutex>
#include <new>

#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "printing/ZePrintClientUnix.h"

namespace {

std::mutex g_mutex;
ZePrintClientClass* g_registered = nullptr;  // owned while registered

}  // namespace

ZePrintClientClass::ZePrintClientClass(PrintBackEnd backEnd)
    : CS_CountedClass(CS_Version(4, 0, 4, 0)), m_backEnd(std::move(backEnd)) {}

ZePrintClientClass::~ZePrintClientClass() = default;

CS_ComponentNode* ZePrintClientClass::makeInstance() { return new ZePrintClientUnix(m_backEnd); }

bool registerPrintClientClass(const PrintBackEnd& backEnd) {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_registered != nullptr) return false;
    try {
        if (!CS_ComponentServer::startup(0, 0)) return false;
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        ZePrintClientClass* classObject = new (std::nothrow) ZePrintClientClass(backEnd);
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
    g_registered->giveUp();
    g_registered = nullptr;
    CS_ComponentServer::shutdown();
    return true;
}

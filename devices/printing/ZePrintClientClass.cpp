/*
 * Registers the print client's class with the server under kClassName and builds its instances,
 * passing each the back end given at registration. One registration can exist at a time;
 * g_registered remembers it for unregistering.
 */
#include "printing/ZePrintClientClass.h"

#include <mutex>
#include <new>

#include "CS_Version.h"
#include "printing/ZePrintClientUnix.h"

namespace {

// Held across the server calls too, so that checking g_registered and changing the registration
// are one step for concurrent callers.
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
    ZePrintClientClass* classObject = new (std::nothrow) ZePrintClientClass(backEnd);
    if (!CS_CountedClass::registerWithServer(ZePrintClient::kClassName, classObject)) return false;
    // Set only after the server accepted the class, so a refused registration can be tried again.
    g_registered = classObject;
    return true;
}

bool unregisterPrintClientClass() {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_registered == nullptr) return false;
    CS_CountedClass::unregisterFromServer(ZePrintClient::kClassName, g_registered);
    g_registered = nullptr;
    return true;
}

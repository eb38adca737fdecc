#include "clipboard/ClipboardInstantiator.h"

#include <mutex>
#include <new>

#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "clipboard/ClipboardComponent.h"

namespace {
std::mutex g_registerMutex;
ClipboardInstantiator* g_registered = nullptr;  // owned while registered
}  // namespace

ClipboardInstantiator::ClipboardInstantiator() : CS_Class(CS_Version(4, 0, 2, 0)) {}

ClipboardInstantiator::~ClipboardInstantiator() = default;

CS_ComponentNode* ClipboardInstantiator::newInstance() {
    try {
        CS_ComponentNode* made = new ClipboardComponent();
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_instances;
        return made;
    } catch (...) {
        return nullptr;
    }
}

bool ClipboardInstantiator::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_instances > 0) --m_instances;
        last = m_givenUp && m_instances == 0;
    }
    if (last) delete this;
    return true;
}

void ClipboardInstantiator::giveUp() {
    bool now = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_givenUp = true;
        now = m_instances == 0;
    }
    if (now) delete this;
}

bool registerClipboardClientClass() {
    std::lock_guard<std::mutex> guard(g_registerMutex);
    if (g_registered != nullptr) return false;
    try {
        if (!CS_ComponentServer::startup(0, 0)) return false;
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        ClipboardInstantiator* classObject = new (std::nothrow) ClipboardInstantiator();
        if (server == nullptr || classObject == nullptr ||
            !server->registerClass(ClipboardComponent::kClassName, classObject)) {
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

bool unregisterClipboardClientClass() {
    std::lock_guard<std::mutex> guard(g_registerMutex);
    if (g_registered == nullptr) return false;
    try {
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* removed = nullptr;
            server->unregisterClass(ClipboardComponent::kClassName, removed);
        }
        // A component still alive goes back to its class object when it is released.
        g_registered->giveUp();
        g_registered = nullptr;
        CS_ComponentServer::shutdown();
        return true;
    } catch (...) {
        return false;
    }
}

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

ClipboardInstantiator::ClipboardInstantiator() : CS_CountedClass(CS_Version(4, 0, 2, 0)) {}

ClipboardInstantiator::~ClipboardInstantiator() = default;

CS_ComponentNode* ClipboardInstantiator::makeInstance() { return new ClipboardComponent(); }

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

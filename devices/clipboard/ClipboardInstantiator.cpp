/*
 * Registers one ClipboardInstantiator with the component server under the component's class name,
 * and makeInstance then supplies a new ClipboardComponent per call.
 */
#include "clipboard/ClipboardInstantiator.h"

#include <mutex>
#include <new>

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
    // A repeated registration answers false and leaves the first one in place.
    if (g_registered != nullptr) return false;
    ClipboardInstantiator* classObject = new (std::nothrow) ClipboardInstantiator();
    if (!CS_CountedClass::registerWithServer(ClipboardComponent::kClassName, classObject)) return false;
    // Recorded only after registration succeeds, so a failed attempt can be tried again and
    // unregistering without a registration answers false.
    g_registered = classObject;
    return true;
}

bool unregisterClipboardClientClass() {
    std::lock_guard<std::mutex> guard(g_registerMutex);
    if (g_registered == nullptr) return false;
    CS_CountedClass::unregisterFromServer(ClipboardComponent::kClassName, g_registered);
    g_registered = nullptr;
    return true;
}

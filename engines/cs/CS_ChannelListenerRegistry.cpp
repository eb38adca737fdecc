/*
 * Keeps one mutex-guarded map for the whole process, from a listener's address to its typed
 * pointer. A lookup compares the untyped pointer with the keys and does not dereference it, so an
 * unknown object just yields null.
 */
#include "CS_ChannelListenerRegistry.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::map<const void*, CS_ChannelListener*> listeners;
};

// Never destroyed: listeners may leave it during static destruction.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

void CS_ChannelListenerRegistry::add(CS_ChannelListener* listener) {
    if (listener == nullptr) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    // The key is the address of the CS_ChannelListener base, which can differ from that of the
    // whole object under multiple inheritance.
    r.listeners[static_cast<const void*>(listener)] = listener;
}

void CS_ChannelListenerRegistry::remove(CS_ChannelListener* listener) {
    if (listener == nullptr) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.listeners.erase(static_cast<const void*>(listener));
}

CS_ChannelListener* CS_ChannelListenerRegistry::find(void* sessionObject) {
    if (sessionObject == nullptr) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.listeners.find(sessionObject);
    return it == r.listeners.end() ? nullptr : it->second;
}

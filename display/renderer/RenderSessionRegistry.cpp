/*
 * Guards one process-wide map with one mutex, which attach, detach and find each hold for their
 * whole access to it.
 */
#include "renderer/RenderSessionRegistry.h"

std::mutex& RenderSessionRegistry::lock() {
    static std::mutex m;
    return m;
}

// Takes no lock itself, so callers must hold lock() first.
std::map<int32_t, RenderSession*>& RenderSessionRegistry::sessions() {
    static std::map<int32_t, RenderSession*> map;
    return map;
}

void RenderSessionRegistry::attach(int32_t sessionId, RenderSession* session) {
    std::lock_guard<std::mutex> guard(lock());
    sessions()[sessionId] = session;
}

void RenderSessionRegistry::detach(int32_t sessionId, RenderSession* session) {
    std::lock_guard<std::mutex> guard(lock());
    auto it = sessions().find(sessionId);
    // A session that detaches after another has taken its id leaves the newer entry in place.
    if (it != sessions().end() && it->second == session) sessions().erase(it);
}

RenderSession* RenderSessionRegistry::find(int32_t sessionId) {
    std::lock_guard<std::mutex> guard(lock());
    auto it = sessions().find(sessionId);
    return it == sessions().end() ? nullptr : it->second;
}

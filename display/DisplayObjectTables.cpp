/*
 * Builds a session's tables through one replaceable process-wide factory, kept under a mutex.
 */
#include "DisplayObjectTables.h"

#include <mutex>

namespace {

std::mutex g_mutex;
DisplayObjectTables::Factory g_factory;

}  // namespace

DisplayObjectTables::~DisplayObjectTables() = default;

std::unique_ptr<DisplayObjectTables> DisplayObjectTables::create(int32_t sessionId) {
    Factory factory;
    {
        // Only the copy is made under the lock; the factory runs after release, so it may itself
        // call setFactory() without deadlock.
        std::lock_guard<std::mutex> guard(g_mutex);
        factory = g_factory;
    }
    if (!factory) return nullptr;
    return factory(sessionId);
}

DisplayObjectTables::Factory DisplayObjectTables::setFactory(Factory factory) {
    std::lock_guard<std::mutex> guard(g_mutex);
    Factory previous = std::move(g_factory);
    g_factory = std::move(factory);
    return previous;
}

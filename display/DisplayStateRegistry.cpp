/*
 * Keeps one display state per session in a counted singleton, along with a few process-wide flags.
 * States are made on first request by getState(), and the last release() tears down every
 * remaining state before the registry itself.
 */
#include "DisplayStateRegistry.h"

#include <atomic>
#include <vector>

#include "SessionDisplayState.h"

std::atomic<int32_t> currentSessionId{0};
std::atomic<bool> capsLockSent{false};

namespace {

DisplayStateRegistry* g_registry = nullptr;
std::atomic<bool> g_useMetal{false};

// Sign-extends, so session -1 becomes the largest 64-bit key; release() casts back to recover -1.
uint64_t keyOf(int32_t sessionId) { return static_cast<uint64_t>(static_cast<int64_t>(sessionId)); }

}  // namespace

void setUseMetal(bool on) { g_useMetal = on; }
bool isUsingMetal() { return g_useMetal.load(); }

DisplayStateRegistry& DisplayStateRegistry::getInstance() {
    if (g_registry == nullptr) g_registry = new DisplayStateRegistry();
    return *g_registry;
}

bool DisplayStateRegistry::exists() { return g_registry != nullptr; }

void DisplayStateRegistry::addRef() { ++getInstance().m_references; }

void DisplayStateRegistry::release() {
    if (g_registry == nullptr) return;
    // Compares the count before the decrement: 2 drops to 1 and returns, while 1 goes on to the
    // teardown.
    if (g_registry->m_references-- > 1) return;
    // The keys are copied first because removeState() erases from m_states, which would invalidate
    // the iterator of a loop over the map.
    std::vector<uint64_t> keys;
    for (const auto& entry : g_registry->m_states) keys.push_back(entry.first);
    for (uint64_t key : keys) g_registry->removeState(static_cast<int32_t>(static_cast<int64_t>(key)));
    delete g_registry;
    g_registry = nullptr;
}

SessionDisplayState& DisplayStateRegistry::getState(int32_t sessionId) {
    auto found = m_states.find(keyOf(sessionId));
    if (found != m_states.end()) return *found->second;
    std::unique_ptr<SessionDisplayState> state(new SessionDisplayState(sessionId));
    SessionDisplayState& made = *state;
    m_states.emplace(keyOf(sessionId), std::move(state));
    // Runs after the state is in the map, so a getState() for this session from within init()
    // finds it instead of building a second one.
    made.init();
    return made;
}

bool DisplayStateRegistry::hasState(int32_t sessionId) const { return m_states.count(keyOf(sessionId)) != 0; }

SessionDisplayState* DisplayStateRegistry::findState(int32_t sessionId) const {
    auto found = m_states.find(keyOf(sessionId));
    return found == m_states.end() ? nullptr : found->second.get();
}

void DisplayStateRegistry::removeState(int32_t sessionId) {
    auto found = m_states.find(keyOf(sessionId));
    if (found == m_states.end()) return;
    // Takes ownership before erasing, so look-ups made during releaseObjects() no longer find the
    // state; it is deleted on return.
    std::unique_ptr<SessionDisplayState> state = std::move(found->second);
    m_states.erase(found);
    state->releaseObjects();
}

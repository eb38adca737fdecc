#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class SessionDisplayState;

// The session whose display receives local input (0: none).
extern std::atomic<int32_t> currentSessionId;
// The Caps Lock state the last client-information reply reported.
extern std::atomic<bool> capsLockSent;
// Whether the display presents through Metal (set by request -11).
void setUseMetal(bool on);
bool isUsingMetal();

// The process-wide map of session display states, alive while at least one
// display component is initialised. Main thread only.
class DisplayStateRegistry {
public:
    // The registry; made when absent.
    static DisplayStateRegistry& getInstance();
    static bool exists();
    static void addRef();
    // The last reference destroys every state (in key order) and the registry.
    static void release();
    int32_t getReferenceCount() const { return m_references; }

    // The session's state; made and initialised when there is none.
    SessionDisplayState& getState(int32_t sessionId);
    bool hasState(int32_t sessionId) const;
    // Null when there is none.
    SessionDisplayState* findState(int32_t sessionId) const;
    void removeState(int32_t sessionId);

private:
    DisplayStateRegistry() = default;

    std::map<uint64_t, std::unique_ptr<SessionDisplayState>> m_states;
    int32_t m_references = 0;
};

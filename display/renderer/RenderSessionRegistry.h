#pragma once

#include <cstdint>
#include <map>
#include <mutex>

class RenderSession;

// Process-wide map from session id to the session state the renderer reads.
// Surfaces and contexts keep only their session id and look the state up here
// on each use, so a state that goes away is never reached through them.
class RenderSessionRegistry {
public:
    // Kept, not owned; a second attach under the same id replaces the first.
    static void attach(int32_t sessionId, RenderSession* session);
    // Detaches the id only while it still names this session.
    static void detach(int32_t sessionId, RenderSession* session);
    static RenderSession* find(int32_t sessionId);

private:
    static std::mutex& lock();
    static std::map<int32_t, RenderSession*>& sessions();
};

#pragma once

#include <cstdint>

class AbstractgfxSurface;

// A host cursor of one session.
class DCCursor {
public:
    explicit DCCursor(int32_t sessionId) : m_sessionId(sessionId) {}
    virtual ~DCCursor();
    virtual bool matches(DCCursor* other) { return matchesId(other); }
    virtual bool destroy() = 0;
    // colour may be null; the hot spot is passed on as given.
    virtual bool create(AbstractgfxSurface* mask, AbstractgfxSurface* colour, int16_t hotX, int16_t hotY,
                        int32_t type) = 0;
    virtual bool isValid() { return true; }
    // Makes the cursor the visible pointer.
    virtual bool activate() = 0;
    virtual bool matchesId(DCCursor* other) { return other != nullptr && other->m_sessionId == m_sessionId; }
    int32_t getSessionId() const { return m_sessionId; }

    static constexpr int32_t kTypeArrow = 1;
    static constexpr int32_t kTypeShaped = 14;
    static constexpr int32_t kTypeBlank = 15;

private:
    int32_t m_sessionId;
};

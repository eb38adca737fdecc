#pragma once

#include <cstdint>
#include <vector>

class ZWindowTable;

// The host's front-to-back order of a session's window ids. Ids it does not
// hold are ignored, so the order always stays a list of distinct known ids.
class ZManager {
public:
    virtual ~ZManager();

    void init(int32_t sessionId, ZWindowTable* windows);
    void append(int32_t id);
    void remove(int32_t id);
    void moveToFront(int32_t id);
    void moveBehind(int32_t id, int32_t other);
    // The host's complete order, front first (low 32 bits of each value).
    void load(const int64_t* ids, int32_t count);
    // Arranges the local windows in the order; nothing here.
    virtual void apply();
    // A changed desktop rectangle (right, bottom exclusive) in a seamless
    // session: invalidates the visible windows under it, front to back.
    void invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom);

    const std::vector<int32_t>& getIds() const { return m_ids; }
    uint32_t getCount() const { return static_cast<uint32_t>(m_ids.size()); }
    int32_t getSessionId() const { return m_sessionId; }

protected:
    ZWindowTable* getWindows() const { return m_windows; }

private:
    int32_t m_sessionId = 0;
    std::vector<int32_t> m_ids;
    ZWindowTable* m_windows = nullptr;  // not owned
};

/*
 * Holds the process's map from session number to session and answers questions about a session by
 * its number. The map sits in a slot behind a mutex, and callers take a shared pointer, so a map
 * that is replaced or destroyed lives until they have finished. Most accessors go through
 * withSession, which runs a short function under the map's own lock. When the number is not found,
 * they return a preset value or false. createClientSessionMap has to run before sessions can be
 * added.
 */
#include "ClientSessionMap.h"

#include <cwchar>
#include <mutex>

#include "ClientLogManager.h"
#include "SessionDisplayInformation.h"
#include "Session_c.h"
#include "Synchronized.h"

namespace {

std::mutex& mapMutex() {
    static std::mutex m;
    return m;
}

// To be used with mapMutex held; the mutex guards the pointer, not the contents of the map.
std::shared_ptr<ClientSessionMap::Map>& slot() {
    static std::shared_ptr<ClientSessionMap::Map> map;
    return map;
}

}  // namespace

// The format must take exactly one int. Text beyond 95 characters is cut, and without a log
// manager nothing is written.
void logClientSessionLine(const char* format, int32_t number) {
    if (std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance()) {
        char line[96];
        std::snprintf(line, sizeof line, format, number);
        log->log(line);
    }
}

namespace {

// Runs work on the session of number while the map is locked, so the session
// cannot go away meanwhile; false when the map does not hold the number.
template <class F>
bool withSession(int32_t number, F work) {
    // get has released the slot mutex by the time the map is locked, so the two are not held
    // together here. The pointer is declared before the guard, so the lock is released while the
    // map still exists.
    std::shared_ptr<ClientSessionMap::Map> map = ClientSessionMap::get();
    if (!map) return false;
    Synchronized guard(map->getLock());
    void* value = nullptr;
    if (!map->find(number, value) || value == nullptr) return false;
    work(*static_cast<Session_c*>(value));
    return true;
}

// Grows rect to take in r as well. Right and bottom lie one past the last pixel: a rect from 0 to
// 1920 with a display at x 1920 and width 1280 ends at 3200.
void widen(Session_c::Rect& rect, const SessionDisplayRect& r) {
    if (r.x < rect.left) rect.left = r.x;
    if (r.y < rect.top) rect.top = r.y;
    if (r.x + r.w > rect.right) rect.right = r.x + r.w;
    if (r.y + r.h > rect.bottom) rect.bottom = r.y + r.h;
}

Session_c::Rect rectOf(const SessionDisplayRect& r) { return Session_c::Rect{r.x, r.y, r.x + r.w, r.y + r.h}; }

}  // namespace

// The new map starts empty; sessions of the previous map are not carried over.
std::shared_ptr<ClientSessionMap::Map> ClientSessionMap::create() {
    auto map = std::make_shared<Map>();
    std::shared_ptr<Map> previous;
    {
        // The previous map goes after the slot is unlocked: its destruction takes the map's lock.
        std::lock_guard<std::mutex> lock(mapMutex());
        previous.swap(slot());
        slot() = map;
    }
    return map;
}

std::shared_ptr<ClientSessionMap::Map> ClientSessionMap::get() {
    std::lock_guard<std::mutex> lock(mapMutex());
    return slot();
}

bool ClientSessionMap::destroy() {
    // Declared outside the block so that the map is released after the slot mutex, for the same
    // reason as in create.
    std::shared_ptr<Map> previous;
    {
        std::lock_guard<std::mutex> lock(mapMutex());
        previous.swap(slot());
    }
    return true;
}

bool createClientSessionMap() { return ClientSessionMap::create() != nullptr; }
bool destroyClientSessionMap() { return ClientSessionMap::destroy(); }

// The lock ends with this call, so it does not protect the returned pointer. The caller has to
// make sure the session outlives its use; the accessors below do their work under the lock
// instead.
Session_c* findClientSession(int32_t number) {
    Session_c* found = nullptr;
    withSession(number, [&](Session_c& s) { found = &s; });
    return found;
}

bool addClientSession(int32_t number, Session_c* session) {
    std::shared_ptr<ClientSessionMap::Map> map = ClientSessionMap::get();
    if (!map) return false;
    // Written before the insert, so the line shows the attempt, not its success; the return value
    // tells that.
    logClientSessionLine("Adding session %d to client session map.\n", number);
    return map->insert(number, session);
}

// Takes the session out of the map and hands the pointer back; the session itself is not deleted
// here. The line is logged only when the number was there.
Session_c* removeClientSession(int32_t number) {
    std::shared_ptr<ClientSessionMap::Map> map = ClientSessionMap::get();
    if (!map) return nullptr;
    void* value = nullptr;
    if (!map->remove(number, value)) return nullptr;
    logClientSessionLine("Removing session %d from client session map.\n", number);
    return static_cast<Session_c*>(value);
}

void* getClientSessionWindow(int32_t number) {
    void* window = nullptr;
    withSession(number, [&](Session_c& s) { window = s.window; });
    return window;
}

bool getClientSessionGeometry(int32_t number, ClientSessionRect& out) {
    return withSession(number, [&](Session_c& s) {
        out.left = s.geometry[0];
        out.top = s.geometry[1];
        // geometry holds x, y, width and height, while the result names the last pixel: x 100 and
        // width 800 give 899. The sum is made in 64 bits so that large values cannot overflow.
        out.right = static_cast<int64_t>(s.geometry[0]) + s.geometry[2] - 1;
        out.bottom = static_cast<int64_t>(s.geometry[1]) + s.geometry[3] - 1;
    });
}

void updateClientSessionMonitors(int32_t number) {
    withSession(number, [&](Session_c& s) {
        SessionDisplayInformation* displays = SessionDisplayInformation::get();
        if (!s.seamless || displays == nullptr) return;
        // Without multi-monitor only display 0 counts, and the loop below does not run.
        const int count = s.multiMonitor ? displays->displayCount() : 1;
        s.displayCount = count;
        SessionDisplayRect r;
        // Display 0 sets the starting rectangles. If its bounds cannot be had, the session's
        // earlier ones stay.
        if (displays->displayBounds(0, r)) s.displayBounds = rectOf(r);
        if (displays->usableBounds(0, r)) s.usableBounds = rectOf(r);
        // Further displays widen both rectangles by their full bounds; the usable area is asked
        // for display 0 alone. A display without bounds is passed over.
        for (int i = 1; i < count; ++i) {
            if (!displays->displayBounds(i, r)) continue;
            widen(s.displayBounds, r);
            widen(s.usableBounds, r);
        }
    });
}

void setClientSessionGeometry(int32_t number, int32_t x, int32_t y, int32_t width, int32_t height) {
    withSession(number, [&](Session_c& s) {
        // Applies to plugin sessions that are neither seamless nor desktop; for others the call
        // changes nothing.
        if (!s.plugin || s.seamless || s.desktop) return;
        s.geometry[0] = x;
        s.geometry[1] = y;
        s.geometry[2] = width;
        s.geometry[3] = height;
        // The bounds start at 0,0 whatever x and y are, so the session sees its own area as the
        // whole display.
        s.displayBounds = Session_c::Rect{0, 0, width, height};
        s.usableBounds = s.displayBounds;
    });
}

bool isClientSessionPlugin(int32_t number) {
    bool v = false;
    withSession(number, [&](Session_c& s) { v = s.plugin != 0; });
    return v;
}

bool isClientSessionDesktop(int32_t number) {
    bool v = false;
    withSession(number, [&](Session_c& s) { v = s.desktop != 0; });
    return v;
}

// After updateClientSessionMonitors, right and bottom lie one past the last pixel, unlike those of
// getClientSessionGeometry: a width of 1920 at x 0 gives 1920 here and 1919 there.
bool getClientSessionDisplayBounds(int32_t number, ClientSessionRect& out) {
    return withSession(number, [&](Session_c& s) {
        out = ClientSessionRect{s.displayBounds.left, s.displayBounds.top, s.displayBounds.right,
                                s.displayBounds.bottom};
    });
}

// The destination must have room for kLayoutChars wide characters, as all of them are written: the
// text, cut to leave one free, then zeros. If the session is not found, the destination is left
// untouched.
bool getClientSessionLayoutText(int32_t number, wchar_t* destination) {
    if (destination == nullptr) return false;
    return withSession(number, [&](Session_c& s) {
        const size_t n = std::min(s.layoutText.size(), Session_c::kLayoutChars - 1);
        std::wmemcpy(destination, s.layoutText.data(), n);
        std::wmemset(destination + n, L'\0', Session_c::kLayoutChars - n);
    });
}

// Returns -1 when the map does not hold the number.
int32_t getClientSessionImeMode(int32_t number) {
    int32_t v = -1;
    withSession(number, [&](Session_c& s) { v = s.imeMode; });
    return v;
}

bool isClientSessionSeamless(int32_t number) {
    bool v = false;
    withSession(number, [&](Session_c& s) { v = s.seamless != 0; });
    return v;
}

void setClientSessionWindowless(int32_t number, bool windowless) {
    withSession(number, [&](Session_c& s) { s.windowless = windowless ? 1 : 0; });
}

bool isClientSessionWindowless(int32_t number) {
    bool v = false;
    withSession(number, [&](Session_c& s) { v = s.windowless != 0; });
    return v;
}

// An unknown number reads as true here, as it does for the mc, scaling and multi-monitor flags;
// plugin, desktop, seamless, windowless and metal read as false.
bool getClientSessionBackingStoreFlag(int32_t number) {
    bool v = true;
    withSession(number, [&](Session_c& s) { v = s.backingStoreFlag != 0; });
    return v;
}

bool getClientSessionMcFlag(int32_t number) {
    bool v = true;
    withSession(number, [&](Session_c& s) { v = s.mcFlag != 0; });
    return v;
}

bool isClientSessionScalingAllowed(int32_t number) {
    bool v = true;
    withSession(number, [&](Session_c& s) { v = s.scalingAllowed != 0; });
    return v;
}

bool isClientSessionMultiMonitor(int32_t number) {
    bool v = true;
    withSession(number, [&](Session_c& s) { v = s.multiMonitor != 0; });
    return v;
}

// The lock keeps the session in place while the mode is loaded. A result of 0 may also mean that
// there is no such session.
int32_t getClientSessionKeyboardMode(int32_t number) {
    int32_t v = 0;
    withSession(number, [&](Session_c& s) { v = s.keyboardMode.load(); });
    return v;
}

// The mode comes first and the number second, the reverse of the other setters. Both are int32_t,
// so the compiler does not notice a swap.
void setClientSessionKeyboardMode(int32_t mode, int32_t number) {
    withSession(number, [&](Session_c& s) { s.keyboardMode.store(mode); });
}

// Returns 0 for an unknown number, which cannot be told from a stored 0.
int32_t getClientSessionDcptSize(int32_t number) {
    int32_t v = 0;
    withSession(number, [&](Session_c& s) { v = s.dcptSize; });
    return v;
}

bool isClientSessionMetal(int32_t number) {
    bool v = false;
    withSession(number, [&](Session_c& s) { v = s.metal != 0; });
    return v;
}

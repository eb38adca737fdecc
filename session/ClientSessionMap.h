#pragma once

#include <cstdint>
#include <memory>

#include "TObjectMap.h"

class Session_c;

// The process-wide map from session number to the session component; a new
// start replaces the previous map. Values are not owned.
class ClientSessionMap {
public:
    using Map = TObjectMap<int32_t, void*>;

    static std::shared_ptr<Map> create();
    static std::shared_ptr<Map> get();
    // Forgets the map; true.
    static bool destroy();
};

bool createClientSessionMap();
bool destroyClientSessionMap();
// None without a map or for a number it does not hold.
Session_c* findClientSession(int32_t number);
bool addClientSession(int32_t number, Session_c* session);
Session_c* removeClientSession(int32_t number);
// Writes the map's line for number into the client log, when there is one.
void logClientSessionLine(const char* format, int32_t number);

// The display code's view of a session, by number. A number the map does not
// hold answers the default named in each comment and changes nothing.
struct ClientSessionRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};
void* getClientSessionWindow(int32_t number);                           // null
bool getClientSessionGeometry(int32_t number, ClientSessionRect& out);  // false, nothing written
void updateClientSessionMonitors(int32_t number);
void setClientSessionGeometry(int32_t number, int32_t x, int32_t y, int32_t width, int32_t height);
bool isClientSessionPlugin(int32_t number);                                  // false
bool isClientSessionDesktop(int32_t number);                                 // false
bool getClientSessionDisplayBounds(int32_t number, ClientSessionRect& out);  // false
// Copies up to 260 characters with the terminator; false when absent.
bool getClientSessionLayoutText(int32_t number, wchar_t* destination);
int32_t getClientSessionImeMode(int32_t number);  // -1
bool isClientSessionSeamless(int32_t number);     // false
void setClientSessionWindowless(int32_t number, bool windowless);
bool isClientSessionWindowless(int32_t number);         // false
bool getClientSessionBackingStoreFlag(int32_t number);  // true
bool getClientSessionMcFlag(int32_t number);            // true
bool isClientSessionScalingAllowed(int32_t number);     // true
bool isClientSessionMultiMonitor(int32_t number);       // true
int32_t getClientSessionKeyboardMode(int32_t number);   // 0
void setClientSessionKeyboardMode(int32_t mode, int32_t number);
int32_t getClientSessionDcptSize(int32_t number);  // 0
bool isClientSessionMetal(int32_t number);         // false

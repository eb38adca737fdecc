/*
 * Serves a fixed table of branding strings through a single shared object, copying rows into
 * caller buffers as narrow or wide text. The object is made on first request and published in an
 * atomic pointer, so later lookups need no lock; creation and destruction run under one mutex.
 * Failed creation returns null and leaves a code in a process-wide error variable.
 */
#include "ZEpbr.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>

#include "MACOSXUtil.h"

namespace {

// Rows 2 (brand), 24 (home folder) and 29 (product) are read by the client;
// the rest are kept so a rebranded build changes this table alone.
const char* const kStrings[ZEpbr::kStringCount] = {
    "Veltrane Corporation",                                      // 0 company
    "https://www.veltrane.com",                                  // 1 web address
    "Veltrane",                                                  // 2 brand name
    "Talvora.help",                                              // 3 help file
    "TalvoraClient.help",                                        // 4 client help file
    "TalvoraAdmin.help",                                         // 5 administrator help file
    "Resources/Talvora.icns",                                    // 6 application icon
    "Resources/TalvoraDocument.icns",                            // 7 document icon
    "Resources/TalvoraSplash.bmp",                               // 8 splash bitmap
    "Resources/TalvoraAbout.bmp",                                // 9 about-box bitmap
    "Copyright (c) Veltrane Corporation. All rights reserved.",  // 10 legal notice
    "Talvora is a trademark of Veltrane Corporation.",           // 11 legal notice
    "ZEpbr.ProductBrander.1",                                    // 12 brander type identifier
    "Talvora Server",                                            // 13
    "Talvora Host",                                              // 14
    "Talvora Gateway",                                           // 15
    "Talvora Relay",                                             // 16
    "Talvora Administrator",                                     // 17
    "Talvora Web Client",                                        // 18
    "Talvora Connection Service",                                // 19
    "Talvora Print Service",                                     // 20
    "Talvora Licensing Service",                                 // 21
    "Talvora Session Service",                                   // 22
    "Talvora Monitor",                                           // 23
    "Talvora",                                                   // 24 home folder name
    "Talvora Launcher",                                          // 25
    "Talvora Updater",                                           // 26
    "Talvora Browser Plug-in",                                   // 27
    "Talvora Client",                                            // 28
    "Talvora",                                                   // 29 product name
    "Talvora Printer Driver",                                    // 30
    "Talvora Drive Service",                                     // 31
    "Talvora Sound Service",                                     // 32
    "Talvora Clipboard Service",                                 // 33
};

// The brander is made on whichever thread asks first (the main thread or a
// session thread), so the instance and its last error are shared safely.
std::atomic<ZEpbr*> g_instance{nullptr};
// Shared by all threads, so a code read here may stem from another thread's create call.
std::atomic<int> g_error{0};
// Recursive because getInstance holds it while calling create, which locks it again.
std::recursive_mutex g_createLock;

// The unsigned cast lets one comparison reject negative indexes too: -1 becomes a huge value.
bool validIndex(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(ZEpbr::kStringCount);
}

}  // namespace

ZEpbr::ZEpbr() : m_mode(-1) {}

ZEpbr::~ZEpbr() {
    m_mode = -1;
    // The exchange overwrites its expected value on a mismatch, hence the local copy. The shared
    // pointer is cleared only if it still names this object; destroyInstance has already emptied
    // it.
    ZEpbr* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

int ZEpbr::reserved() { return 0; }

const char* ZEpbr::getString(int index) { return validIndex(index) ? kStrings[index] : nullptr; }

// Returns the buffer even for a bad index, so only a null buffer gives null here. The buffer is
// then all zeros, or left untouched in mode 1.
char* ZEpbr::copyString(int index, char* buffer, size_t size) {
    if (!buffer) return nullptr;
    if (m_mode != 1) std::memset(buffer, 0, size);
    if (size == 0 || !validIndex(index)) return buffer;
    const char* row = getString(index);
    if (!row) {
        if (m_mode != 1) std::memset(buffer, 0, size);
        return buffer;
    }
    std::strncpy(buffer, row, size);
    // strncpy writes no terminator when the row fills the buffer: with size 4, "Veltrane" becomes
    // "Vel".
    buffer[size - 1] = 0;
    return buffer;
}

wchar_t* ZEpbr::copyStringWide(int index, wchar_t* buffer, size_t size) {
    if (!buffer) return nullptr;
    std::wmemset(buffer, 0, size);
    if (size == 0 || !validIndex(index)) return buffer;
    const char* row = getString(index);
    if (!row) return buffer;
    // The converter gets its capacity as an int, so larger sizes are capped rather than wrapping
    // to a negative number.
    const int room = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
    if (MultiByteToWideChar(0, 0, row, -1, buffer, room) < 0) {
        std::wmemset(buffer, 0, size);
        return buffer;
    }
    buffer[size - 1] = 0;
    return buffer;
}

bool ZEpbr::setMode(int mode) {
    m_mode = mode;
    return true;
}

void ZEpbr::clearMode() { m_mode = -1; }

// Accepts mode 0, mode 2 and negative modes. An existing object is neither replaced nor returned:
// the call gives null with kErrExists, so callers wanting the shared object use getInstance.
ZEpbr* ZEpbr::create(int mode) {
    std::lock_guard<std::recursive_mutex> guard(g_createLock);
    g_error = 0;
    if (g_instance.load()) {
        g_error = kErrExists;
        return nullptr;
    }
    if (mode > 2) {
        g_error = kErrModeTooHigh;
    } else if (mode == 1) {
        g_error = kErrMode1;
    } else {
        ZEpbr* made = new (std::nothrow) ZEpbr(mode);
        if (!made) g_error = kErrNoMemory;
        g_instance = made;
    }
    if (g_error != 0) {
        delete g_instance.exchange(nullptr);
        return nullptr;
    }
    return g_instance;
}

// The mode matters only when this call creates the object; an existing one is returned as it is.
// Null means create failed, as for mode 1 with no object yet.
ZEpbr* ZEpbr::getInstance(int mode) {
    if (ZEpbr* existing = g_instance.load()) return existing;
    std::lock_guard<std::recursive_mutex> guard(g_createLock);
    // Another thread may have finished creating while this one waited for the lock; without this
    // second look, create would answer null with kErrExists.
    if (ZEpbr* existing = g_instance.load()) return existing;
    return create(mode);
}

// Reads and resets the code in one atomic step, so two callers cannot both collect the same error;
// peekLastError leaves it in place.
int ZEpbr::getLastError() { return g_error.exchange(0); }

int ZEpbr::peekLastError() { return g_error; }

ZEpbr* ZEpbr::peekInstance() { return g_instance; }

// Creates the shared object with mode 0 if there is none, so no prior set-up call is needed.
char* ZEpbr::copyStringByIndex(int index, char* buffer, size_t size) {
    ZEpbr* brander = getInstance(0);
    return brander ? brander->copyString(index, buffer, size) : nullptr;
}

void ZEpbr::destroyInstance() {
    std::lock_guard<std::recursive_mutex> guard(g_createLock);
    // The pointer is emptied before the delete, so later lookups cannot pick up the dying object.
    // Pointers handed out earlier become invalid, so their users must have finished.
    delete g_instance.exchange(nullptr);
}

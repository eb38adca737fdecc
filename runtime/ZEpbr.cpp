#include "ZEpbr.h"

#include <cstring>
#include <cwchar>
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

ZEpbr* g_instance = nullptr;
int g_error = 0;

bool validIndex(int index) {
    return static_cast<unsigned>(index) < static_cast<unsigned>(ZEpbr::kStringCount);
}

}  // namespace

ZEpbr::ZEpbr() : m_mode(-1) {}

ZEpbr::~ZEpbr() {
    m_mode = -1;
    if (g_instance == this) g_instance = nullptr;
}

int ZEpbr::reserved() { return 0; }

const char* ZEpbr::getString(int index) { return validIndex(index) ? kStrings[index] : nullptr; }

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
    buffer[size - 1] = 0;
    return buffer;
}

wchar_t* ZEpbr::copyStringWide(int index, wchar_t* buffer, size_t size) {
    if (!buffer) return nullptr;
    std::wmemset(buffer, 0, size);
    if (size == 0 || !validIndex(index)) return buffer;
    const char* row = getString(index);
    if (!row) return buffer;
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

ZEpbr* ZEpbr::create(int mode) {
    g_error = 0;
    if (g_instance) {
        g_error = kErrExists;
        return nullptr;
    }
    if (mode > 2) {
        g_error = kErrModeTooHigh;
    } else if (mode == 1) {
        g_error = kErrMode1;
    } else {
        g_instance = new (std::nothrow) ZEpbr(mode);
        if (!g_instance) g_error = kErrNoMemory;
    }
    if (g_error != 0) {
        delete g_instance;
        g_instance = nullptr;
        return nullptr;
    }
    return g_instance;
}

ZEpbr* ZEpbr::getInstance(int mode) { return g_instance ? g_instance : create(mode); }

int ZEpbr::getLastError() {
    const int error = g_error;
    g_error = 0;
    return error;
}

int ZEpbr::peekLastError() { return g_error; }

ZEpbr* ZEpbr::peekInstance() { return g_instance; }

char* ZEpbr::copyStringByIndex(int index, char* buffer, size_t size) {
    ZEpbr* brander = g_instance ? g_instance : create(0);
    return brander ? brander->copyString(index, buffer, size) : nullptr;
}

void ZEpbr::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

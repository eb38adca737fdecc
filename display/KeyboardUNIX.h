#pragma once

#include <cstdint>
#include <string>

// The keyboard layout the client reports to the host: always the United
// States layout, with the layout text given on the command line.
class KeyboardUNIX {
public:
    // The Windows layout id of every client ("00000409").
    static const char* windowsLayoutId();
    // Copies the session's "-kb" text into layoutText (left as it was without
    // a session) and the layout id into layoutId; answers true.
    static bool getWindowsLayoutId(int32_t sessionId, std::wstring& layoutText, std::wstring& layoutId);
};

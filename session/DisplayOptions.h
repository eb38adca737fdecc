#pragma once

class Session_c;

// Reads the display options of the launch arguments into the session. This
// one takes none yet: the session keeps its defaults. True on success.
bool parseDisplayOptions(Session_c* session, const char* const* argv, int argc, const wchar_t* productName);

#include "DisplayOptions.h"

bool parseDisplayOptions(Session_c*, const char* const*, int, const wchar_t*) { return true; }

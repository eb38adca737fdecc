#include "UTL_Exception.h"

// Out of line so the vtable lives in one object file.
UTL_Exception::~UTL_Exception() = default;

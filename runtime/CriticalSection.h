#pragma once

// CriticalSection lives with its base class.
#include "Mutex.h"

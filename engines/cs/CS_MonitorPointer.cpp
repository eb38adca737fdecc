#include "CS_MonitorPointer.h"

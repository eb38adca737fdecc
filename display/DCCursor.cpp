/*
 * Holds the out-of-line virtual destructor of the cursor base class.
 */
#include "DCCursor.h"

DCCursor::~DCCursor() = default;

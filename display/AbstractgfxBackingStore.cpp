/*
 * Holds the out-of-line virtual destructor of the backing store interface.
 */
#include "AbstractgfxBackingStore.h"

AbstractgfxBackingStore::~AbstractgfxBackingStore() = default;

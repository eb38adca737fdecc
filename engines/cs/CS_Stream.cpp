/*
 * Defines the virtual destructor of the stream base outside its header.
 */
#include "CS_Stream.h"

CS_Stream::~CS_Stream() = default;

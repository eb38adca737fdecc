/*
 * Defines the virtual destructor of the resumable handler interface outside its header.
 */
#include "CS_ResumableRequestHandler.h"

CS_ResumableRequestHandler::~CS_ResumableRequestHandler() = default;

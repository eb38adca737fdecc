/*
 * Defines the virtual destructor of the abstract dispatcher outside its header.
 */
#include "CS_RequestDispatcher.h"

CS_RequestDispatcher::~CS_RequestDispatcher() = default;

/*
 * Defines the base constructor and destructor; derived classes supply the socket operations.
 */
#include "SocketImpl.h"

SocketImpl::SocketImpl() = default;

SocketImpl::~SocketImpl() = default;

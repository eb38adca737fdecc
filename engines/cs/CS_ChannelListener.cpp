/*
 * Defines the listener interface's virtual destructor, so implementations are destroyed correctly
 * through it.
 */
#include "CS_ChannelListener.h"

CS_ChannelListener::~CS_ChannelListener() = default;

/*
 * Defines the factory interface's virtual destructor, so implementations are destroyed correctly
 * through it.
 */
#include "CS_ChannelListenerFactory.h"

CS_ChannelListenerFactory::~CS_ChannelListenerFactory() = default;

#include "CS_ChannelConnection.h"

CS_ChannelConnection::~CS_ChannelConnection() = default;

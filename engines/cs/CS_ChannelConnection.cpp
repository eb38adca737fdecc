/*
 * Supplies defaults for a connection without a socket: the wait sleeps its whole time, and all
 * three answer false.
 */
#include "CS_ChannelConnection.h"

#include <chrono>
#include <thread>

CS_ChannelConnection::~CS_ChannelConnection() = default;

bool CS_ChannelConnection::waitReadable(uint32_t waitMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return false;
}

bool CS_ChannelConnection::canWaitForInput() { return false; }

bool CS_ChannelConnection::inputEnded() { return false; }

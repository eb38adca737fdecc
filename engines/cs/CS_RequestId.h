#pragma once

#include <cstdint>

// Number of a request on a channel; -1 when unset.
typedef int32_t CS_RequestId;

// Framework request ids that the channel layer itself acts on.
enum : CS_RequestId {
    // The answer to a request; it is handed to the waiting caller, never to a component.
    CS_REQ_REPLY = 0x1002,
};

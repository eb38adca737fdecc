#pragma once

#include <cstdint>

// Before a session started from a link connects: true when the options came
// from no link, when host is the remembered last host, or when the user says
// YES to connecting to host and port. A box that cannot be shown is a NO.
bool confirmLinkedHost(const char* host, int32_t port, const char* rememberedHost);

#pragma once

#include <cstddef>
#include <cstdint>

// The standard input of a started print command. Whoever holds it ends it with
// finish, which closes the input and waits for the command.
class RawPrintPipe {
public:
    virtual ~RawPrintPipe() = default;
    // Writes all bytes; false when the command's input reported an error.
    virtual bool write(const uint8_t* data, size_t length) = 0;
    // Closes the input and waits for the command; its wait status, -1 when it
    // could not be had. Later calls answer the same status.
    virtual int finish() = 0;
};

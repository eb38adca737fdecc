#pragma once

#include <cstddef>

// The English texts of the connection messages and the host-address dialog,
// by resource key. Message texts are printf formats that take the arguments
// their message needs, in order (host, port, insert).
struct ConnectionString {
    const char* key;
    const char* text;
};

class ConnectionStrings {
public:
    static const ConnectionString* table();
    static size_t count();
    // The text of key; null when the table has none.
    static const char* find(const char* key);
};

#pragma once

// The client component classes the host may create, with their desktop back ends.
class ClientClassTableLinux {
public:
    static void install();
};

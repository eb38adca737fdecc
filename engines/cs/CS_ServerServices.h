#pragma once

#include <cstdint>

class CS_Class;

// What the process-wide component server offers the classes below it: the range
// that new id managers start from and the class objects by class identifier. The
// component server installs itself at start-up and removes itself at shutdown;
// between those, get() answers it.
class CS_ServerServices {
public:
    virtual ~CS_ServerServices();

    // The component id range (inclusive).
    virtual void getIdRange(uint32_t& minimum, uint32_t& maximum) = 0;
    // The class object registered under the identifier; false when there is none.
    virtual bool findClass(const wchar_t* identifier, CS_Class*& classObject) = 0;

    // The installed services; null outside start-up and shutdown.
    static CS_ServerServices* get();
    // Kept, not owned; null removes them.
    static void install(CS_ServerServices* services);
};

#pragma once

#include <cstddef>
#include <mutex>

#include "CS_Class.h"
#include "printing/PrintBackEnd.h"

// The class object of the printing component, version 4.0.4.0: each instance
// is a ZePrintClientUnix over the back end given here.
class ZePrintClientClass : public CS_Class {
public:
    explicit ZePrintClientClass(PrintBackEnd backEnd);
    ~ZePrintClientClass() override;

    // Null when the component cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; false for null. The last component of a class
    // object that was given up deletes the class object too.
    bool release(CS_ComponentNode* component) override;
    // Deletes the class object now, or once its last component is released
    // (a connection's reader may still hold one).
    void giveUp();

private:
    PrintBackEnd m_backEnd;
    std::mutex m_mutex;
    size_t m_instances = 0;
    bool m_givenUp = false;
};

// Starts the component server and registers a ZePrintClientClass over the back
// end under "Veltrane::TQP::PrintClient"; false when any step fails (the
// server is then stopped again). Once per process until unregistered.
bool registerPrintClientClass(const PrintBackEnd& backEnd);
// Removes and deletes the class object and stops the component server once;
// false when no class was registered by registerPrintClientClass.
bool unregisterPrintClientClass();

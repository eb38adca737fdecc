#pragma once

#include "CS_CountedClass.h"
#include "printing/PrintBackEnd.h"

// The class object of the printing component, version 4.0.4.0: each instance
// is a ZePrintClientUnix over the back end given here.
class ZePrintClientClass : public CS_CountedClass {
public:
    explicit ZePrintClientClass(PrintBackEnd backEnd);
    ~ZePrintClientClass() override;

protected:
    CS_ComponentNode* makeInstance() override;

private:
    PrintBackEnd m_backEnd;
};

// Starts the component server and registers a ZePrintClientClass over the back
// end under "Veltrane::TQP::PrintClient"; false when any step fails (the
// server is then stopped again). Once per process until unregistered.
bool registerPrintClientClass(const PrintBackEnd& backEnd);
// Removes and deletes the class object and stops the component server once;
// false when no class was registered by registerPrintClientClass.
bool unregisterPrintClientClass();

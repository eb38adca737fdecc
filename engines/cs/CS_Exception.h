#pragma once

#include <cstdint>

#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"
#include "VeltraneException.h"

// A framework exception that carries the program monitor holding the thread's
// record, so each method it passes through can add its "Stack Trace:" frame.
class CS_Exception : public veltrane::Exception {
public:
    // Id 0, nothing recorded.
    explicit CS_Exception(const CS_RCPtr<CS_ProgramMonitor>& monitor);
    // The situation without arguments.
    CS_Exception(int id, const CS_RCPtr<CS_ProgramMonitor>& monitor);
    // The situation with one "%d" argument.
    CS_Exception(int id, int32_t argument, const CS_RCPtr<CS_ProgramMonitor>& monitor);
    CS_Exception(const CS_Exception& other);
    CS_Exception& operator=(const CS_Exception& other);
    ~CS_Exception() override;

    // The exception's monitor; the process-wide one is attached first when it has none.
    CS_RCPtr<CS_ProgramMonitor> getMonitor() const;
    // The monitor that carries the error from now on (module is not used).
    CS_RCPtr<CS_ProgramMonitor> record(uint32_t flags, uint32_t module) const;
    // As above, but the given monitor when it holds one.
    CS_RCPtr<CS_ProgramMonitor> record(uint32_t flags, uint32_t module,
                                       const CS_RCPtr<CS_ProgramMonitor>& monitor) const;

private:
    void noteSeverity(uint32_t flags) const;

    mutable CS_RCPtr<CS_ProgramMonitor> monitor_;
};

#pragma once

#include <ctime>
#include <string>

#include "CS_Thread.h"

// One pass over the "Old" log folder on its own thread: deletes the files whose
// name holds ".log" and that are older than the keep period.
class ClientLogCleaner : public CS_Thread {
public:
    ClientLogCleaner(const wchar_t* folder, int keepDays);
    // Waits for the pass to end.
    ~ClientLogCleaner() override;

    void run() override;

    // Age in days (seconds / 86400.0) strictly above keepDays (read as unsigned).
    static bool isExpired(time_t now, time_t modified, int keepDays);

private:
    std::string folder_;
    bool hasFolder_;
    int keepDays_;
};

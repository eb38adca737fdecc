#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Mutex.h"
#include "TObjectMap.h"
#include "UTL_String.h"

class ClientLogFile_LINUX;
class ClientLogCleaner;

// One earlier log file chosen for the host. The session component sets sent once
// it has sent the file, or error to the system error number of a file it could
// not read.
struct ClientLogTransferRecord {
    UTL_String fileName;
    UTL_String fullPath;  // the log folder, "/" and the name
    uint8_t sent = 0;
    int32_t error = 0;
};

// The process-wide client log that every subsystem writes its diagnostic lines
// to. Lines from different threads never interleave. A caller that obtained the
// instance may go on using it after terminate: it lives until its last holder
// lets it go. Failures never reach a caller as exceptions.
class ClientLogManager {
public:
    // Values are ClientLogTransferRecord*, owned by the manager.
    using TransferMap = TObjectMap<unsigned long, void*>;

    // The instance; empty before initialize and after terminate.
    static std::shared_ptr<ClientLogManager> getInstance();
    // Creates and opens the log and starts the cleaner of old logs; true at once
    // when the instance exists. A failed start leaves the instance for terminate.
    static bool initialize();
    static bool terminate();

    ~ClientLogManager();
    ClientLogManager(const ClientLogManager&) = delete;
    ClientLogManager& operator=(const ClientLogManager&) = delete;

    // One message line each; true when written.
    bool log(const wchar_t* text);
    bool log(const char* text);
    bool logSendFailure(const wchar_t* text);
    bool logConnecting(const wchar_t* host, int32_t port, uint32_t options);
    bool logConnected(const wchar_t* host, int32_t port, uint32_t options);
    bool logClosingConnection(const wchar_t* host);
    bool logCloseStatus(int32_t code);
    // secondsSince1970 as local time, from the host.
    bool logConnectionTime(int64_t secondsSince1970);

    // Stores what the host reported and renames the log when anything changed;
    // a null host or user keeps the stored one.
    bool configureLoggingEnvironment(const wchar_t* host, const wchar_t* user, int32_t number);
    // This host's other log files; the map stays the manager's.
    TransferMap* getFileNamesForTransfer();
    // Moves the files marked sent into "Old" and discards the map; any other map is ignored.
    bool releaseTransferMap(TransferMap* map);

    int32_t getKeepDays() const { return keepDays_; }
    // Whether the file name is a renamed log whose host field is exactly host.
    static bool isRenamedLogOfHost(const std::string& name, const std::string& host);
    std::string getFolder() const;
    std::string getFileName() const;

private:
    ClientLogManager();
    bool cleanupOldLogs();
    bool addFileToMap(const std::string& name);
    void cleanupTransferFiles();
    bool writeLine(const std::string& text);
    bool writeConnectionLine(const char* format, const wchar_t* host, int32_t port, uint32_t options);

    std::unique_ptr<ClientLogFile_LINUX> logFile_;
    std::unique_ptr<ClientLogCleaner> cleaner_;
    int32_t keepDays_ = 10;
    mutable Mutex lock_;
    std::unique_ptr<TransferMap> transferMap_;
    std::unique_ptr<std::wstring> host_;
    std::unique_ptr<std::wstring> user_;
    int32_t number_ = 0;
};

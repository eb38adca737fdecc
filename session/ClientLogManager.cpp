/*
 * Keeps one client log manager for the process and brings text lines from its threads into one log
 * file. initialize publishes the instance, installs the sink for the framework's lines, opens the
 * log and starts the cleaner on "Old"; terminate gives the instance up. In between,
 * configureLoggingEnvironment renames the file after host, user and number.
 * getFileNamesForTransfer then collects earlier logs of that host, and releaseTransferMap takes
 * the collection back. lock_ guards the log file, the stored host data and the transfer map.
 */
#include "ClientLogManager.h"

#include <dirent.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "CS_Situations.h"
#include "ClientLogCleaner.h"
#include "ClientLogFile_LINUX.h"
#include "ClientLogSink.h"
#include "Logger.h"
#include "Synchronized.h"

namespace {

// Never destroyed: threads may still log while the process exits.
struct Instance {
    std::mutex lock;
    std::shared_ptr<ClientLogManager> manager;
};

Instance& instance() {
    static Instance* i = new Instance;
    return *i;
}

// The counter runs on across maps, so files of a later transfer get fresh keys rather than
// starting at 0 again.
std::atomic<unsigned long> g_transferKey{0};

// The framework's diagnostic lines reach the client log through this.
class ManagerSink : public veltrane::ClientLogSink {
public:
    bool log(const wchar_t* text) override {
        // The shared pointer keeps the manager alive for the whole call, even if terminate runs
        // meanwhile. After terminate it is empty and the line is refused with false.
        std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
        return m && m->log(text);
    }
    bool log(const char* text) override {
        std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
        return m && m->log(text);
    }
    bool logSendFailure(const wchar_t* text) override {
        std::shared_ptr<ClientLogManager> m = ClientLogManager::getInstance();
        return m && m->logSendFailure(text);
    }
};

// The sink is made once and not deleted, so a later initialize installs the same object and
// framework code can go on calling it after terminate.
void installSink() {
    static ManagerSink* sink = new ManagerSink;
    veltrane::ClientLogSink::install(sink);
}

std::string narrow(const wchar_t* text) {
    if (text == nullptr) return std::string();
    return UTL_String(text).getChars();
}

}  // namespace

ClientLogManager::ClientLogManager() = default;

// The order matters: the transfer files need the log folder from logFile_, so they are dealt with
// before it is reset. The cleaner is joined before it is destroyed. Exceptions stop here because
// one leaving a destructor would end the process.
ClientLogManager::~ClientLogManager() {
    try {
        if (transferMap_) cleanupTransferFiles();
    } catch (...) {
    }
    logFile_.reset();
    if (cleaner_) cleaner_->join();
    cleaner_.reset();
}

std::shared_ptr<ClientLogManager> ClientLogManager::getInstance() {
    Instance& i = instance();
    std::lock_guard<std::mutex> guard(i.lock);
    return i.manager;
}

bool ClientLogManager::initialize() {
    std::shared_ptr<ClientLogManager> manager;
    {
        Instance& i = instance();
        std::lock_guard<std::mutex> guard(i.lock);
        // An instance left by a failed start counts as well, so trying again takes a terminate
        // first.
        if (i.manager) return true;
        i.manager.reset(new ClientLogManager);
        // The copy lets the rest run without the instance lock. The sink installed next calls
        // getInstance, which takes the same non-recursive mutex, so a framework line written
        // during the start would otherwise block for good.
        manager = i.manager;
    }
    installSink();
    int error = 0;
    try {
        {
            Synchronized guard(manager->lock_);
            manager->logFile_.reset(new ClientLogFile_LINUX);
            if (!manager->logFile_->init()) error = 11368;
        }
        if (error == 0) {
            if (manager->keepDays_ == 0) manager->keepDays_ = 10;
            if (!manager->cleanupOldLogs()) error = 11367;
        }
    } catch (...) {
        error = CS_ERR_UNKNOWN_EXCEPTION;
    }
    if (error != 0) {
        ClientLogFile::recordError(error, L"Stack Trace: ClientLogManager::initialize ()");
        return false;
    }
    return true;
}

bool ClientLogManager::terminate() {
    std::shared_ptr<ClientLogManager> manager;
    {
        Instance& i = instance();
        std::lock_guard<std::mutex> guard(i.lock);
        // The move empties the slot, so getInstance returns nothing from here on and a later
        // initialize builds a new manager. The old one is released after the guard has ended,
        // because its destructor moves files and joins the cleaner.
        manager = std::move(i.manager);
    }
    // Destroyed here unless a caller still holds it; then by that caller.
    manager.reset();
    return true;
}

bool ClientLogManager::cleanupOldLogs() {
    try {
        std::string folder;
        {
            Synchronized guard(lock_);
            if (!logFile_) return false;
            // The folder is copied under the lock; the cleaner is built and started after the lock
            // is released.
            folder = logFile_->getFolder() + "/Old";
        }
        UTL_String wide(folder.c_str());
        cleaner_.reset(new ClientLogCleaner(wide.getWideChars(), keepDays_));
        return cleaner_->start();
    } catch (...) {
        ClientLogFile::recordError(CS_ERR_UNKNOWN_EXCEPTION,
                                   L"Stack Trace: ClientLogManager::cleanupOldLogs ()");
        return false;
    }
}

std::string ClientLogManager::getFolder() const {
    Synchronized guard(lock_);
    return logFile_ ? logFile_->getFolder() : std::string();
}

std::string ClientLogManager::getFileName() const {
    Synchronized guard(lock_);
    return logFile_ ? logFile_->getFileName() : std::string();
}

bool ClientLogManager::log(const wchar_t* text) {
    try {
        Synchronized guard(lock_);
        return logFile_ && logFile_->write(text);
    } catch (...) {
        return false;
    }
}

bool ClientLogManager::log(const char* text) {
    try {
        Synchronized guard(lock_);
        return logFile_ && logFile_->write(text);
    } catch (...) {
        return false;
    }
}

bool ClientLogManager::writeLine(const std::string& text) { return log(text.c_str()); }

bool ClientLogManager::logSendFailure(const wchar_t* text) {
    try {
        // The line end has to come with text; a null text gives the prefix alone.
        std::wstring line = L"Failed to send the following to the host for logging: ";
        if (text != nullptr) line += text;
        return log(line.c_str());
    } catch (...) {
        return false;
    }
}

bool ClientLogManager::writeConnectionLine(const char* format, const wchar_t* host, int32_t port,
                                           uint32_t options) {
    try {
        std::string h = narrow(host);
        // The 32 spare characters cover the longest port, "-2147483648" with 11, the longest
        // options, 8 hex digits, and the closing zero: 20 in all. The format's own length covers
        // its fixed text.
        std::vector<char> line(h.size() + std::strlen(format) + 32);
        std::snprintf(line.data(), line.size(), format, h.c_str(), port, options);
        return writeLine(line.data());
    } catch (...) {
        return false;
    }
}

bool ClientLogManager::logConnecting(const wchar_t* host, int32_t port, uint32_t options) {
    return writeConnectionLine(ClientLogFile::kConnecting, host, port, options);
}

bool ClientLogManager::logConnected(const wchar_t* host, int32_t port, uint32_t options) {
    return writeConnectionLine(ClientLogFile::kConnected, host, port, options);
}

bool ClientLogManager::logClosingConnection(const wchar_t* host) {
    try {
        std::string h = narrow(host);
        // The fixed text of the format takes 28 characters and the closing zero one more, so 64
        // beyond the host is enough.
        std::vector<char> line(h.size() + 64);
        std::snprintf(line.data(), line.size(), ClientLogFile::kClosing, h.c_str());
        return writeLine(line.data());
    } catch (...) {
        return false;
    }
}

bool ClientLogManager::logCloseStatus(int32_t code) {
    char line[128];
    std::snprintf(line, sizeof line, "Received a close request from the host with status code %d.\n", code);
    return writeLine(line);
}

bool ClientLogManager::logConnectionTime(int64_t secondsSince1970) {
    time_t t = static_cast<time_t>(secondsSince1970);
    struct tm local {};
    char text[64];
    // The value comes from the host, so each conversion is checked: the cast back catches a time_t
    // too narrow for it, and localtime_r fails when the year does not fit.
    if (static_cast<int64_t>(t) != secondsSince1970 || localtime_r(&t, &local) == nullptr ||
        asctime_r(&local, text) == nullptr) {
        return writeLine("Error logging the connection time received from the server.\n");
    }
    // asctime_r ends its text with a newline, so none is added here.
    return writeLine(std::string("Connection time from the host: ") + text);
}

bool ClientLogManager::configureLoggingEnvironment(const wchar_t* host, const wchar_t* user, int32_t number) {
    bool renamed = true;
    try {
        Synchronized guard(lock_);
        // Collects whether number, host or user differs from what is stored. A repeated call with
        // the same values skips the rename and still returns true.
        bool changed = number != number_;
        number_ = number;
        if (host != nullptr) {
            if (!host_ || *host_ != host) {
                host_.reset(new std::wstring(host));
                changed = true;
            }
        } else {
            veltrane::logWarning(L"Null hostname specified for client log file.");
        }
        if (user != nullptr) {
            if (!user_ || *user_ != user) {
                user_.reset(new std::wstring(user));
                changed = true;
            }
        } else {
            veltrane::logWarning(L"Null username specified for client log file.");
        }
        if (changed) {
            // The stored values are used, not the arguments: a call with a null user renames with
            // the user of an earlier call, or with null if none was ever given.
            renamed = logFile_ && logFile_->renameFile(user_ ? user_->c_str() : nullptr,
                                                       host_ ? host_->c_str() : nullptr, number_);
        }
    } catch (...) {
        renamed = false;
    }
    if (!renamed) {
        ClientLogFile::recordError(11374, L"Stack Trace: ClientLogManager::configureLoggingEnvironment ()");
        return false;
    }
    return true;
}

// The caller holds lock_ and has made sure that logFile_ and transferMap_ exist. Once inserted,
// the record belongs to the map as a bare pointer, and cleanupTransferFiles deletes it; a record
// the map refuses is deleted here.
bool ClientLogManager::addFileToMap(const std::string& name) {
    ClientLogTransferRecord* record = nullptr;
    try {
        record = new ClientLogTransferRecord;
        record->fileName = UTL_String(name.c_str());
        record->fullPath = UTL_String((logFile_->getFolder() + "/" + name).c_str());
        if (!transferMap_->insert(g_transferKey.fetch_add(1), record)) {
            delete record;
            ClientLogFile::recordError(CS_ERR_CREATE_FAILED,
                                       L"Stack Trace: ClientLogManager::addFileToMap ()");
            return false;
        }
        return true;
    } catch (...) {
        delete record;
        ClientLogFile::recordError(CS_ERR_UNKNOWN_EXCEPTION,
                                   L"Stack Trace: ClientLogManager::addFileToMap ()");
        return false;
    }
}

// A renamed log reads "<product>_" [user "_"] host "_<number>__<date>_<time>.log";
// only a file whose host field is exactly this host belongs to it.
bool ClientLogManager::isRenamedLogOfHost(const std::string& name, const std::string& host) {
    // Works from the end of the name, since user and host may hold "_" themselves. Take
    // "Talvora_ann_srv_5__", a 19-character date and ".log", 42 characters in all: stem is 38 and
    // dateStart 19, the "__" is at 17, and the number scan stops at 16. The fields are then
    // "ann_srv", which match host "srv" but not "rv", as the character before "rv" is "s" and not
    // "_".
    const std::string prefix = std::string(ClientLogFile::kProductName) + "_";
    const std::string suffix = ".log";
    if (host.empty() || name.size() < prefix.size() + suffix.size()) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    // "__" and a date of "dddd-dd-dd_dd-dd-dd" end the name; the number stands before them.
    const size_t dateLength = 19;
    const size_t stem = name.size() - suffix.size();
    // Keeps the subtractions below from wrapping: dateStart - 2 cannot fall before the end of the
    // prefix.
    if (stem < prefix.size() + dateLength + 2) return false;
    const size_t dateStart = stem - dateLength;
    if (name.compare(dateStart - 2, 2, "__") != 0) return false;
    size_t numberStart = dateStart - 2;
    // Steps back over digits and a minus sign, so a negative number such as -3 is taken whole.
    while (numberStart > prefix.size() &&
           (std::isdigit(static_cast<unsigned char>(name[numberStart - 1])) || name[numberStart - 1] == '-'))
        --numberStart;
    // Refuses a name with no number, with nothing between prefix and number, or with a number not
    // set off by "_".
    if (numberStart == dateStart - 2 || numberStart <= prefix.size() || name[numberStart - 1] != '_')
        return false;
    const std::string fields = name.substr(prefix.size(), numberStart - 1 - prefix.size());
    if (fields == host) return true;
    // With a user the host is the last field, after the user's "_".
    return fields.size() > host.size() + 1 &&
           fields.compare(fields.size() - host.size(), host.size(), host) == 0 &&
           fields[fields.size() - host.size() - 1] == '_';
}

ClientLogManager::TransferMap* ClientLogManager::getFileNamesForTransfer() {
    Synchronized guard(lock_);
    try {
        // The map stays in place until releaseTransferMap or the destructor; until then a further
        // call works on the same one.
        if (!transferMap_) transferMap_.reset(new TransferMap(20));
        // An empty host name would match every file.
        if (host_ && !host_->empty() && logFile_) {
            // The host is compared in the form safeNamePart gives it: "a/b" is looked for as
            // "a_b", since a file name cannot hold "/".
            std::string host = ClientLogFile::safeNamePart(narrow(host_->c_str()));
            std::string folder = logFile_->getFolder();
            if (DIR* dir = opendir(folder.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    std::string name = entry->d_name;
                    if (!isRenamedLogOfHost(name, host)) continue;
                    // The current log is still being written, so it must be neither sent nor moved
                    // to "Old".
                    if (name == logFile_->getFileName()) continue;
                    addFileToMap(name);
                }
                closedir(dir);
            }
        }
    } catch (...) {
        ClientLogFile::recordError(CS_ERR_UNKNOWN_EXCEPTION,
                                   L"Stack Trace: ClientLogManager::getFileNamesForTransfer ()");
    }
    return transferMap_.get();
}

bool ClientLogManager::releaseTransferMap(TransferMap* map) {
    Synchronized guard(lock_);
    // The pointer is only compared, not followed, so null or the address of another map is turned
    // away unharmed.
    if (map == nullptr || map != transferMap_.get()) return false;
    try {
        cleanupTransferFiles();
        return true;
    } catch (...) {
        ClientLogFile::recordError(CS_ERR_UNKNOWN_EXCEPTION,
                                   L"Stack Trace: ClientLogManager::cleanupTransferFiles ()");
        return false;
    }
}

// Runs under lock_ from releaseTransferMap, or from the destructor, when no other holder is left.
// Afterwards the pointer that getFileNamesForTransfer returned is no longer valid, nor are its
// records.
void ClientLogManager::cleanupTransferFiles() {
    if (!transferMap_) return;
    std::string old = (logFile_ ? logFile_->getFolder() : std::string()) + "/Old/";
    TObjectMapKeys<unsigned long, void*> keys(*transferMap_);
    for (unsigned long key : keys) {
        void* value = nullptr;
        if (!transferMap_->remove(key, value)) continue;
        auto* record = static_cast<ClientLogTransferRecord*>(value);
        // A file not marked sent stays in the log folder, where the next search for this host
        // finds it again. The same goes for a sent file whose rename fails.
        if (record->sent != 0) {
            std::string target = old + record->fileName.getChars();
            std::rename(record->fullPath.getChars(), target.c_str());
        }
        delete record;
    }
    transferMap_.reset();
}

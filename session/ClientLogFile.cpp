/*
 * Writes a client log whose file is created by init and later renamed by renameFile. A null
 * stream_ means that there is no log: the write methods then return false, and a failed open
 * resets the pointer to keep that rule. Failures inside init and renameFile go to the process
 * monitor through recordError, while the write methods only report false. localTime_ is shared:
 * readLocalTime refreshes it, and timeStamp formats whatever was read last.
 */
#include "ClientLogFile.h"

#include <unistd.h>

#include <cstdio>

#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "UTL_String.h"

namespace {

constexpr uint32_t kLogFlags = 0x40000004u;

}  // namespace

ClientLogFile::ClientLogFile() : processId_(static_cast<int>(getpid())) {}

ClientLogFile::~ClientLogFile() {
    if (stream_) {
        writeLine("Closing client log file.");
        stream_.reset();
    }
}

void ClientLogFile::writeHeaderExtra() {}

int ClientLogFile::getThreadId() { return 0; }

void ClientLogFile::recordError(int id, const wchar_t* frame) {
    // This also runs from catch blocks, so nothing thrown by the monitor may escape.
    try {
        CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
        if (CS_ProgramMonitor* m = monitor.get()) {
            m->respondToSituation(kLogFlags, CS_MODULE_FRAMEWORK, id);
            m->message(kLogFlags, CS_MODULE_FRAMEWORK, frame);
            m->flush();
        }
    } catch (...) {
    }
}

// Keeps a user or host name from adding path steps to the file name. Slashes become underscores
// first, then each run of two or more dots: "../x" turns into "___x", while the single dot in
// "host.example" stays.
std::string ClientLogFile::safeNamePart(const std::string& part) {
    std::string out = part;
    for (char& c : out) {
        if (c == '/') c = '_';
    }
    for (size_t i = 0; i < out.size();) {
        if (out[i] != '.') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < out.size() && out[j] == '.') ++j;
        if (j - i >= 2) {
            for (size_t k = i; k < j; ++k) out[k] = '_';
        }
        i = j;
    }
    return out;
}

bool ClientLogFile::readLocalTime() {
    time_t now = time(nullptr);
    struct tm t {};
    if (localtime_r(&now, &t) == nullptr) {
        localTime_ = tm{};
        return false;
    }
    localTime_ = t;
    return true;
}

std::string ClientLogFile::timeStamp() const {
    char buf[96];
    // tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 5 at 9:07:03 give
    // "2024-01-05_09-07-03".
    std::snprintf(buf, sizeof buf, "%02d-%02d-%02d_%02d-%02d-%02d", localTime_.tm_year + 1900,
                  localTime_.tm_mon + 1, localTime_.tm_mday, localTime_.tm_hour, localTime_.tm_min,
                  localTime_.tm_sec);
    return buf;
}

bool ClientLogFile::init() {
    int error = 0;
    try {
        // The time has to be read first, because the file name contains it. Each step that can
        // fail sets its own error number, reported once at the end.
        if (!readLocalTime()) {
            error = 11363;
        } else {
            fileName_ =
                std::string(kProductName) + "__" + timeStamp() + "__" + std::to_string(processId_) + ".log";
            if (!createDirectories()) {
                error = 11362;
            } else {
                fullPath_ = folder_ + "/" + fileName_;
                stream_.reset(
                    new std::ofstream(fullPath_, std::ios::out | std::ios::trunc | std::ios::binary));
                if (!stream_->is_open()) {
                    stream_.reset();
                    error = 11359;
                } else {
                    char line[128];
                    std::snprintf(line, sizeof line, "Opened log for %s process ID %d\n", kProductName,
                                  processId_);
                    *stream_ << line;
                    char text[64];
                    // asctime_r ends its text with a line end, so the "\n" added after it leaves a
                    // blank line.
                    if (asctime_r(&localTime_, text) == nullptr) text[0] = 0;
                    *stream_ << "Local date and time: " << text << "\n";
                    writeSystemInformation();
                    writeHeaderExtra();
                    *stream_ << "Local Time\t"
                             << "Thread\t\t"
                             << "Message\n";
                    stream_->flush();
                }
            }
        }
    } catch (...) {
        error = CS_ERR_UNKNOWN_EXCEPTION;
    }
    if (error != 0) {
        recordError(error, L"Stack Trace: ClientLogFile::init ()");
        return false;
    }
    return true;
}

// Adds no line end, so the message must bring its own. Flushing after each message hands it to the
// system at once, so it is not lost in the buffer if the process dies.
bool ClientLogFile::writeLine(const std::string& message) {
    if (!stream_) return false;
    readLocalTime();
    char column[64];
    std::snprintf(column, sizeof column, "%02d:%02d:%02d\t", localTime_.tm_hour, localTime_.tm_min,
                  localTime_.tm_sec);
    *stream_ << column << getThreadId() << "\t\t" << message;
    stream_->flush();
    return stream_->good();
}

bool ClientLogFile::write(const wchar_t* message) {
    try {
        UTL_String text(message);
        return writeLine(text.getChars());
    } catch (...) {
        return false;
    }
}

bool ClientLogFile::write(const char* message) {
    try {
        return writeLine(message != nullptr ? message : "");
    } catch (...) {
        return false;
    }
}

// With user "ann", host "srv" and number 2 the name continues "_ann_srv_2__" after the product
// name. Its time stamp is that of the last line written, since it is built before the renaming
// message refreshes the clock.
bool ClientLogFile::renameFile(const wchar_t* user, const wchar_t* host, int number) {
    try {
        std::string name = std::string(kProductName) + "_";
        if (user != nullptr) name += safeNamePart(UTL_String(user).getChars()) + "_";
        if (host != nullptr) name += safeNamePart(UTL_String(host).getChars());
        name += "_" + std::to_string(number) + "__" + timeStamp() + ".log";
        newName_ = name;
        newFullPath_ = folder_ + "/" + newName_;
        // fullPath_ is empty until init has its folder; before that, only the new names are stored
        // and the call succeeds.
        if (!fullPath_.empty() && !newFullPath_.empty()) {
            writeLine("Renaming log file to " + newName_ + "\n");
            // The stream is closed, and so flushed, before the rename. Reopening in append mode
            // keeps the lines already written.
            stream_.reset();
            std::rename(fullPath_.c_str(), newFullPath_.c_str());
            stream_.reset(new std::ofstream(newFullPath_, std::ios::out | std::ios::app | std::ios::binary));
            fileName_ = newName_;
            fullPath_ = newFullPath_;
            if (!stream_->is_open()) {
                stream_.reset();
                recordError(11373, L"Stack Trace: ClientLog::renameFile ()");
                return false;
            }
        }
        return true;
    } catch (...) {
        // Dropping the stream makes later writes return false instead of using a half-switched
        // file.
        stream_.reset();
        recordError(CS_ERR_UNKNOWN_EXCEPTION, L"Stack Trace: ClientLog::renameFile ()");
        return false;
    }
}

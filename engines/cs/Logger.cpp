/*
 * Carries messages from the logging front ends to a logger's virtual hooks, and keeps the
 * process's default logger. The free functions fetch that logger with getDefaultLogger() and call
 * its emit(), emitHex(), threadDetach() or flush(); they catch what is thrown, so a logging
 * failure does not reach the caller. Two holders share one lock: current is what callers get, own
 * is the plain logger to fall back on.
 */
#include "Logger.h"

#include "Mutex.h"
#include "Synchronized.h"

namespace veltrane {

namespace {

// Never destroyed: threads may still log while the process exits.
struct Holders {
    CriticalSection lock;
    CS_RCPtr<Logger> current;
    CS_RCPtr<Logger> own;
};

// Initialization of a function's static is thread-safe, so racing first callers still get one
// Holders.
Holders& holders() {
    static Holders* h = new Holders;
    return *h;
}

}  // namespace

uint32_t Logger::severityFlags(int severity) {
    switch (severity) {
        case kError:
            return 0x60000002u;
        case kInfo:
            return 0x40000020u;
        case kTrace:
            return 0x40000010u;
        case kWarning:
            return 0x40000004u;
        default:
            return 0x40000008u;  // debug, hex and anything else
    }
}

Logger::~Logger() = default;

void Logger::flush() {}

void Logger::threadDetach() {}

void Logger::recordMessage(int, uint32_t, const wchar_t*, FormatArgs) {}

void Logger::dumpBuffer(const uint8_t* buffer, int32_t length) {
    if (length <= 0 || buffer == nullptr) {
        logTrace(L"  INVALID LENGTH BUFFER: %d", length);
        return;
    }
    // Sixteen characters and a terminator, which moves along after each byte so that a partly
    // filled row can be printed too.
    wchar_t text[17] = {0};
    int32_t i = 0;
    for (; i < length; ++i) {
        int column = i % 16;
        if (column == 0) {
            if (i > 0) logTrace(L"  %s\n", static_cast<const wchar_t*>(text));
            logTrace(L"  %04x ", i);
        }
        uint8_t b = buffer[i];
        logTrace(L" %02x", static_cast<unsigned>(b));
        text[column] = (b >= 32 && b <= 126) ? static_cast<wchar_t>(b) : L'.';
        text[column + 1] = 0;
    }
    // Pads a short last row so its text lines up: 20 bytes end at column 4 and get 12 blanks, 32
    // bytes end at column 0 and get none.
    for (int column = i % 16; column != 0 && column < 16; ++column) logTrace(L"   ");
    logTrace(L"  %s\n", static_cast<const wchar_t*>(text));
}

void Logger::emit(int severity, uint32_t id, const wchar_t* format, FormatArgs args, bool flushAfter) {
    try {
        recordMessage(severity, id, format, args);
        if (flushAfter) flush();
    } catch (...) {
    }
}

void Logger::emitHex(int severity, uint32_t id, const uint8_t* buffer, int32_t length, const wchar_t* format,
                     FormatArgs args, bool flushAfter) {
    try {
        // The message goes first as the heading of the dump; if it throws, dump and flush are
        // skipped.
        recordMessage(severity, id, format, args);
        dumpBuffer(buffer, length);
        if (flushAfter) flush();
    } catch (...) {
    }
}

bool createDefaultLogger() {
    Holders& h = holders();
    Synchronized guard(h.lock);
    // Replaces both holders, so a logger set earlier through setDefaultLogger() is no longer the
    // default.
    h.own = new Logger;
    if (h.own) h.current = h.own;
    return true;
}

CS_RCPtr<Logger> getDefaultLogger() {
    Holders& h = holders();
    Synchronized guard(h.lock);
    if (!h.own) h.own = new Logger;
    if (!h.current) h.current = h.own;
    return h.current;
}

void setDefaultLogger(Logger* logger) {
    Holders& h = holders();
    Synchronized guard(h.lock);
    // A null logger makes the next getDefaultLogger() fall back to own.
    h.current = logger;
}

void clearDefaultLoggers() {
    Holders& h = holders();
    CS_RCPtr<Logger> current, own;
    {
        Synchronized guard(h.lock);
        current = std::move(h.current);
        own = std::move(h.own);
    }
    // Released outside the lock: a logger's destructor may log.
}

void recordOnDefaultLogger(int severity, uint32_t id, const wchar_t* format, FormatArgs args,
                           bool flushAfter) {
    try {
        // The local reference keeps the logger alive through the call, even when another thread
        // sets a new default meanwhile.
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get()) l->emit(severity, id, format, args, flushAfter);
    } catch (...) {
    }
}

void recordHexOnDefaultLogger(int severity, uint32_t id, const uint8_t* buffer, int32_t length,
                              const wchar_t* format, FormatArgs args) {
    try {
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get()) l->emitHex(severity, id, buffer, length, format, args, true);
    } catch (...) {
    }
}

void logThreadDetach() {
    try {
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get()) l->threadDetach();
    } catch (...) {
    }
}

void logFlush() {
    try {
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get()) l->flush();
    } catch (...) {
    }
}

}  // namespace veltrane

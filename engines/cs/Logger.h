/*
 * Turns typed log calls into one path that a component can override. The front ends pack their
 * arguments with makeFormatArgs() and pass severity, id and format to emit(), or to emitHex() when
 * bytes are to be dumped; these call the virtual recordMessage(), dumpBuffer() and flush(). A
 * component derives from Logger, overrides recordMessage() and can be installed with
 * setDefaultLogger(). The free templates of the same names go through recordOnDefaultLogger() or
 * recordHexOnDefaultLogger(), which look up the default logger for each call. Names starting with
 * log ask for a flush, those starting with add leave it to a later one.
 */
#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "RCObject.h"
#include "WideFormat.h"

namespace veltrane {

// Logging interface of the framework: six severities, an optional message id
// (0: no situation of its own) and wide formats of the WideFormat dialect. The
// base discards everything; components record messages in their program monitor.
// No front end throws: a message that cannot be recorded is lost.
class Logger : public RCObject {
public:
    // The numbers give no ranking. severityFlags() maps them to flags, and kHex shares the debug
    // flags with numbers outside the list, such as 0 or 99.
    enum Severity : int { kDebug = 1, kError = 2, kHex = 3, kInfo = 4, kTrace = 5, kWarning = 6 };

    // The situation flags a severity is recorded under.
    static uint32_t severityFlags(int severity);

    // A plain Logger can be used as it is: its recordMessage() does nothing, so messages vanish.
    // getDefaultLogger() relies on that for its fallback.
    Logger() = default;
    ~Logger() override;

    // Gives a plain pointer and takes no reference, so the caller has to keep the logger alive.
    virtual Logger* getLogger() { return this; }

    // Front ends: each records the message once and then flushes (log...) or not (add...).
    template <class... A>
    void log(int severity, uint32_t id, const wchar_t* format, const A&... a) {
        // Temporaries passed as arguments live until the caller's whole expression ends, so they
        // are still there while emit() formats them.
        emit(severity, id, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void log(int severity, const wchar_t* format, const A&... a) {
        // Severity can be any int here. With kHex this records only the message, since the dump
        // comes from emitHex().
        emit(severity, 0, format, makeFormatArgs(a...), true);
    }
    // The first argument picks the overload: logDebug(7, L"x") converts 7 to the id, while
    // logDebug(L"x") takes the one that passes id 0.
    template <class... A>
    void logDebug(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kDebug, id, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logDebug(const wchar_t* format, const A&... a) {
        emit(kDebug, 0, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logError(uint32_t id, const wchar_t* format, const A&... a) {
        // severityFlags() gives kError 0x60000002, the only result with bit 0x20000000 set.
        emit(kError, id, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logError(const wchar_t* format, const A&... a) {
        emit(kError, 0, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logHex(uint32_t id, const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
        // Only the heading is recorded under kHex; the bytes follow as traces from dumpBuffer(),
        // so a severity filter can keep one and drop the other.
        emitHex(kHex, id, buffer, length, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logHex(const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
        // Without an id the heading counts as info, not hex: flags 0x40000020 instead of
        // 0x40000008.
        emitHex(kInfo, 0, buffer, length, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logInfo(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kInfo, id, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logInfo(const wchar_t* format, const A&... a) {
        emit(kInfo, 0, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logTrace(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kTrace, id, format, makeFormatArgs(a...), true);
    }
    // The base dumpBuffer() calls this for each piece of a row, so a dump reaches recordMessage()
    // as many messages: 20 bytes make two rows of 18 pieces, 36 in all.
    template <class... A>
    void logTrace(const wchar_t* format, const A&... a) {
        emit(kTrace, 0, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logWarning(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kWarning, id, format, makeFormatArgs(a...), true);
    }
    template <class... A>
    void logWarning(const wchar_t* format, const A&... a) {
        emit(kWarning, 0, format, makeFormatArgs(a...), true);
    }
    // Suits a group of messages: add each, then call flush() once, where log would flush after
    // each one.
    template <class... A>
    void add(int severity, uint32_t id, const wchar_t* format, const A&... a) {
        emit(severity, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void add(int severity, const wchar_t* format, const A&... a) {
        emit(severity, 0, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addDebug(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kDebug, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addDebug(const wchar_t* format, const A&... a) {
        emit(kDebug, 0, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addError(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kError, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addError(const wchar_t* format, const A&... a) {
        emit(kError, 0, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addHex(uint32_t id, const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
        // The heading shares the trace severity of the byte rows. emitHex() itself skips the flush
        // here, but the base dumpBuffer() writes with logTrace(), which flushes after each piece.
        emitHex(kTrace, id, buffer, length, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addHex(const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
        // A null buffer or a length below 1 still records the heading; the base dumpBuffer() then
        // writes one line with the length instead of rows.
        emitHex(kTrace, 0, buffer, length, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addInfo(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kInfo, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addInfo(const wchar_t* format, const A&... a) {
        emit(kInfo, 0, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addTrace(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kTrace, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addTrace(const wchar_t* format, const A&... a) {
        emit(kTrace, 0, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addWarning(uint32_t id, const wchar_t* format, const A&... a) {
        emit(kWarning, id, format, makeFormatArgs(a...), false);
    }
    template <class... A>
    void addWarning(const wchar_t* format, const A&... a) {
        emit(kWarning, 0, format, makeFormatArgs(a...), false);
    }

    // Base: does nothing.
    virtual void flush();
    // Base: does nothing. The calling thread's diagnostic record is finished.
    virtual void threadDetach();
    // Base: does nothing.
    virtual void recordMessage(int severity, uint32_t id, const wchar_t* format, FormatArgs args);
    // Writes the bytes 16 a line, each piece as a trace message of this logger.
    virtual void dumpBuffer(const uint8_t* buffer, int32_t length);

    // The front ends' common path; swallows every exception.
    void emit(int severity, uint32_t id, const wchar_t* format, FormatArgs args, bool flushAfter);
    // The base dumpBuffer() reads the bytes before this returns, so the caller may then reuse the
    // buffer.
    void emitHex(int severity, uint32_t id, const uint8_t* buffer, int32_t length, const wchar_t* format,
                 FormatArgs args, bool flushAfter);
};

// --- the process-wide default logger ----------------------------------------

// Makes the process's plain logger and makes it the default; answers true.
bool createDefaultLogger();
// The default logger; makes a plain one first when there is none. Never empty.
CS_RCPtr<Logger> getDefaultLogger();
// Later calls of the free functions go to this logger; a call already running finishes on the one
// it fetched.
void setDefaultLogger(Logger* logger);
// Empties both holders (framework shutdown); a later call makes a new plain logger.
void clearDefaultLoggers();

// Free functions on the default logger (log... flush after recording, add... do not).
void recordOnDefaultLogger(int severity, uint32_t id, const wchar_t* format, FormatArgs args,
                           bool flushAfter);
// Has no flushAfter, unlike recordOnDefaultLogger(): it passes true to emitHex(), so a dump on the
// default logger ends with a flush.
void recordHexOnDefaultLogger(int severity, uint32_t id, const uint8_t* buffer, int32_t length,
                              const wchar_t* format, FormatArgs args);

// Inside Logger and its subclasses the bare name finds the member instead; write veltrane::log
// there to reach the default logger.
template <class... A>
void log(int severity, uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(severity, id, format, makeFormatArgs(a...), true);
}
template <class... A>
void log(int severity, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(severity, 0, format, makeFormatArgs(a...), true);
}
// Each call takes the holders' lock in getDefaultLogger(), but the recording runs outside it, so a
// logger may itself call these functions.
template <class... A>
void logDebug(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kDebug, id, format, makeFormatArgs(a...), true);
}
template <class... A>
void logDebug(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kDebug, 0, format, makeFormatArgs(a...), true);
}
template <class... A>
void logError(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kError, id, format, makeFormatArgs(a...), true);
}
// Usable before a logger is set: the lookup makes a plain one, and the message is discarded.
template <class... A>
void logError(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kError, 0, format, makeFormatArgs(a...), true);
}
// The heading is a trace here with or without an id, where the member logHex() uses kHex and
// kInfo.
template <class... A>
void logHex(uint32_t id, const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
    recordHexOnDefaultLogger(Logger::kTrace, id, buffer, length, format, makeFormatArgs(a...));
}
template <class... A>
void logHex(const uint8_t* buffer, int32_t length, const wchar_t* format, const A&... a) {
    recordHexOnDefaultLogger(Logger::kTrace, 0, buffer, length, format, makeFormatArgs(a...));
}
template <class... A>
void logInfo(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kInfo, id, format, makeFormatArgs(a...), true);
}
template <class... A>
void logInfo(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kInfo, 0, format, makeFormatArgs(a...), true);
}
template <class... A>
void logTrace(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kTrace, id, format, makeFormatArgs(a...), true);
}
template <class... A>
void logTrace(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kTrace, 0, format, makeFormatArgs(a...), true);
}
template <class... A>
void logWarning(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kWarning, id, format, makeFormatArgs(a...), true);
}
template <class... A>
void logWarning(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kWarning, 0, format, makeFormatArgs(a...), true);
}
template <class... A>
void add(int severity, uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(severity, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void add(int severity, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(severity, 0, format, makeFormatArgs(a...), false);
}
template <class... A>
void addDebug(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kDebug, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void addDebug(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kDebug, 0, format, makeFormatArgs(a...), false);
}
// An added error waits for a flush like the rest; logError() is the one that flushes at once.
template <class... A>
void addError(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kError, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void addError(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kError, 0, format, makeFormatArgs(a...), false);
}
template <class... A>
void addInfo(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kInfo, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void addInfo(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kInfo, 0, format, makeFormatArgs(a...), false);
}
template <class... A>
void addTrace(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kTrace, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void addTrace(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kTrace, 0, format, makeFormatArgs(a...), false);
}
template <class... A>
void addWarning(uint32_t id, const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kWarning, id, format, makeFormatArgs(a...), false);
}
template <class... A>
void addWarning(const wchar_t* format, const A&... a) {
    recordOnDefaultLogger(Logger::kWarning, 0, format, makeFormatArgs(a...), false);
}

// The calling thread's diagnostic record is finished.
void logThreadDetach();
// Flushes the logger that is the default at this moment; messages added on an earlier default are
// not covered after a setDefaultLogger() in between.
void logFlush();

}  // namespace veltrane

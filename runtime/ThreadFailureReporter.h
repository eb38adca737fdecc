#pragma once

#include <exception>

namespace veltrane {

// How the runtime's threads report what goes wrong in a thread body. The framework
// above the runtime implements it (its exceptions, logger and program monitor) and
// installs it at start-up; until then failures are not logged, no last error is
// kept, and failures to start a thread are thrown as the runtime's own Exception.
class ThreadFailureReporter {
public:
    virtual ~ThreadFailureReporter();

    // True when e is one of the framework's exceptions; its situation id goes to id.
    virtual bool isFrameworkException(const std::exception& e, int& id) const = 0;
    // Logs an error line on the default logger; the format takes one "%d".
    virtual void logError(const wchar_t* format, int value) = 0;
    virtual void recordLastErrorId(int id) = 0;
    // The calling thread's last error id, 0 when none.
    virtual int getLastErrorId() = 0;
    // The calling thread's diagnostic record is finished.
    virtual void logThreadDetach() = 0;
    // Throws the framework's exception with the message; the format takes one "%d".
    [[noreturn]] virtual void raise(const wchar_t* format, int value) = 0;

    // The installed reporter; null before installation.
    static ThreadFailureReporter* get();
    // Installs the reporter (kept, not owned); null uninstalls.
    static void install(ThreadFailureReporter* reporter);

    // Shortcuts that do nothing (answer 0) without an installed reporter.
    static void reportError(const wchar_t* format, int value);
    static void reportLastErrorId(int id);
    static int lastErrorId();
    static void reportThreadDetach();
    // Throws through the reporter, or the runtime's Exception with the narrow text.
    [[noreturn]] static void fail(const wchar_t* format, int value);
};

}  // namespace veltrane

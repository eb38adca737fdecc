/*
 * Forwards thread failures to one process-wide reporter held in an atomic pointer. The shortcuts
 * load that pointer once, so the null test and the call use the same object, and they swallow what
 * the reporter throws. fail is different: it ends in a throw.
 */
#include "ThreadFailureReporter.h"

#include <atomic>
#include <cstdio>

#include "Throwable.h"

namespace veltrane {

namespace {
std::atomic<ThreadFailureReporter*> g_reporter{nullptr};
}

ThreadFailureReporter::~ThreadFailureReporter() = default;

ThreadFailureReporter* ThreadFailureReporter::get() { return g_reporter.load(std::memory_order_acquire); }

void ThreadFailureReporter::install(ThreadFailureReporter* reporter) {
    // The release store pairs with the acquire load in get: a thread that sees the pointer also
    // sees the reporter's earlier set-up.
    g_reporter.store(reporter, std::memory_order_release);
}

void ThreadFailureReporter::reportError(const wchar_t* format, int value) {
    if (ThreadFailureReporter* r = get()) {
        try {
            r->logError(format, value);
        } catch (...) {
        }
    }
}

void ThreadFailureReporter::reportLastErrorId(int id) {
    if (ThreadFailureReporter* r = get()) {
        try {
            r->recordLastErrorId(id);
        } catch (...) {
        }
    }
}

int ThreadFailureReporter::lastErrorId() {
    ThreadFailureReporter* r = get();
    if (r == nullptr) return 0;
    try {
        return r->getLastErrorId();
    } catch (...) {
        return 0;
    }
}

void ThreadFailureReporter::reportThreadDetach() {
    if (ThreadFailureReporter* r = get()) {
        try {
            r->logThreadDetach();
        } catch (...) {
        }
    }
}

void ThreadFailureReporter::fail(const wchar_t* format, int value) {
    // raise does not return, so the code below runs only without a reporter.
    if (ThreadFailureReporter* r = get()) r->raise(format, value);
    // Without the framework: the same text, narrow, in the runtime's exception.
    char narrow[512];
    size_t k = 0;
    // Stops once fewer than 17 bytes remain, since an int needs up to 11 characters plus the
    // terminator; longer text is cut.
    for (const wchar_t* p = format; *p != 0 && k + 16 < sizeof narrow; ++p) {
        if (p[0] == L'%' && p[1] == L'd') {
            k += static_cast<size_t>(std::snprintf(narrow + k, sizeof narrow - k, "%d", value));
            ++p;
        } else {
            narrow[k++] = static_cast<char>(*p < 0x80 ? *p : '?');
        }
    }
    narrow[k] = 0;
    throw ::Exception(narrow);
}

}  // namespace veltrane

/*
 * Collects log lines in memory so that a test can check what was logged. The overrides turn their
 * text into wide strings and append them to one list, guarded by a mutex because logging may come
 * from several threads. The nested scope owns a sink and keeps it installed for as long as the
 * scope lives.
 */
#pragma once

// Header-only: catches the framework's client-log lines in framework tests.

#include <mutex>
#include <string>
#include <vector>

#include "ClientLogSink.h"
#include "UTL_String.h"

namespace zvtest {

class CapturingLogSink : public veltrane::ClientLogSink {
public:
    static constexpr const wchar_t* kSendFailurePrefix =
        L"Failed to send the following to the host for logging: ";

    // A null text is kept as an empty line, so the number of lines still matches the number of
    // calls.
    bool log(const wchar_t* text) override {
        add(text != nullptr ? text : L"");
        return true;
    }
    bool log(const char* text) override {
        add(UTL_String(text != nullptr ? text : "").getWideChars());
        return true;
    }
    bool logSendFailure(const wchar_t* text) override {
        add(std::wstring(kSendFailurePrefix) + (text != nullptr ? text : L""));
        return true;
    }

    std::vector<std::wstring> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

    class Scope;

private:
    void add(const std::wstring& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }

    mutable std::mutex mutex_;
    std::vector<std::wstring> lines_;
};

// Installs the sink for one test and uninstalls it after.
class CapturingLogSink::Scope {
public:
    Scope() { veltrane::ClientLogSink::install(&sink_); }
    // Uninstalls by setting no sink rather than the previous one, so scopes must not be nested:
    // the end of the inner one would leave the outer one deaf.
    ~Scope() { veltrane::ClientLogSink::install(nullptr); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    CapturingLogSink& sink() { return sink_; }

private:
    CapturingLogSink sink_;
};

}  // namespace zvtest

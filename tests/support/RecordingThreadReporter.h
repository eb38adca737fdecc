#pragma once

// Header-only: runtime tests link only the runtime and include this by path.

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "ThreadFailureReporter.h"

namespace zvtest {

// A framework-like exception that RecordingThreadReporter recognises.
class SituationException : public std::exception {
public:
    explicit SituationException(int id) : id_(id) {}
    int id() const { return id_; }
    const char* what() const noexcept override { return "SituationException"; }

private:
    int id_;
};

// Stands in for the framework in runtime tests: keeps every line and a last
// error per thread, and throws SituationException from raise.
class RecordingThreadReporter : public veltrane::ThreadFailureReporter {
public:
    bool isFrameworkException(const std::exception& e, int& id) const override {
        if (const auto* s = dynamic_cast<const SituationException*>(&e)) {
            id = s->id();
            return true;
        }
        return false;
    }
    void logError(const wchar_t* format, int value) override {
        std::wstring line(format);
        size_t at = line.find(L"%d");
        if (at != std::wstring::npos) line.replace(at, 2, std::to_wstring(value));
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        formats_.push_back(format);
    }
    void recordLastErrorId(int id) override { lastError() = id; }
    int getLastErrorId() override { return lastError(); }
    void logThreadDetach() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++detaches_;
    }
    [[noreturn]] void raise(const wchar_t* format, int value) override {
        logError(format, value);
        throw SituationException(0);
    }

    // The lines with their "%d" filled in, and their formats as given.
    std::vector<std::wstring> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::wstring> formats() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return formats_;
    }
    int detaches() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return detaches_;
    }

    static int& lastError() {
        static thread_local int value = 0;
        return value;
    }

    class Scope;

private:
    mutable std::mutex mutex_;
    std::vector<std::wstring> lines_;
    std::vector<std::wstring> formats_;
    int detaches_ = 0;
};

// Installs a fresh reporter for one test and uninstalls it after.
class RecordingThreadReporter::Scope {
public:
    Scope() {
        lastError() = 0;
        veltrane::ThreadFailureReporter::install(&reporter_);
    }
    ~Scope() { veltrane::ThreadFailureReporter::install(nullptr); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    RecordingThreadReporter& reporter() { return reporter_; }

private:
    RecordingThreadReporter reporter_;
};

}  // namespace zvtest

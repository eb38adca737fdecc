#pragma once

#include <exception>

#include "WideFormat.h"

namespace veltrane {

// The framework's exception: a situation id (0 when it carries none). Making one
// already records the situation in the calling thread's diagnostic record and
// makes the id the thread's last error. Thrown by value, caught by reference.
class Exception : public std::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;

    // Records id as the thread's last error, then the situation with its arguments
    // on the default logger (severity error); a null format records no arguments.
    template <class... A>
    Exception(int id, const wchar_t* format, const A&... a) : id_(id) {
        recordSituation(id, format, FormatArgs(makeFormatArgs(a...)));
    }
    // Text without a situation of its own: recorded only when format is not null.
    template <class... A>
    explicit Exception(const wchar_t* format, const A&... a) : id_(0) {
        if (format != nullptr) recordText(format, FormatArgs(makeFormatArgs(a...)));
    }

    ~Exception() override;

    // "veltrane::Exception", for every framework exception.
    const char* what() const noexcept override;
    int getId() const { return id_; }

private:
    static void recordSituation(int id, const wchar_t* format, FormatArgs args) noexcept;
    static void recordText(const wchar_t* format, FormatArgs args) noexcept;

    int id_ = 0;
};

// The calling thread's last error in the process-wide program monitor (nothing
// before the monitor layer exists).
void recordLastErrorId(int id);
// 0 when none.
int getLastErrorId();

}  // namespace veltrane

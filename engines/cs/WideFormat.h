#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace veltrane {

// One argument of a wide format. Arguments carry their own type, so a format that
// asks for more arguments than were given, or for the wrong kind, is detected
// instead of reading garbage off the stack.
class FormatArg {
public:
    enum class Kind : uint8_t { Signed, Unsigned, Wide, Narrow };

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Signed), int_(static_cast<int64_t>(v)) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
    FormatArg(T v) : kind_(Kind::Unsigned), int_(static_cast<int64_t>(v)) {}
    template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
    FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(const wchar_t* s) : kind_(Kind::Wide), wide_(s) {}
    FormatArg(wchar_t* s) : kind_(Kind::Wide), wide_(s) {}
    FormatArg(const char* s) : kind_(Kind::Narrow), narrow_(s) {}
    FormatArg(char* s) : kind_(Kind::Narrow), narrow_(s) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Wide), wide_(nullptr) {}
    // The text must outlive the call the argument is passed to.
    FormatArg(const std::wstring& s) : kind_(Kind::Wide), wide_(s.c_str()) {}
    FormatArg(const std::string& s) : kind_(Kind::Narrow), narrow_(s.c_str()) {}

    Kind kind() const { return kind_; }
    bool isInteger() const { return kind_ == Kind::Signed || kind_ == Kind::Unsigned; }
    bool isText() const { return !isInteger(); }
    int32_t asInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(int_)); }
    uint32_t asUInt32() const { return static_cast<uint32_t>(int_); }
    const wchar_t* wide() const { return kind_ == Kind::Wide ? wide_ : nullptr; }
    const char* narrow() const { return kind_ == Kind::Narrow ? narrow_ : nullptr; }

private:
    Kind kind_;
    union {
        int64_t int_;
        const wchar_t* wide_;
        const char* narrow_;
    };
};

// A read-only view of the arguments of one call.
class FormatArgs {
public:
    FormatArgs() = default;
    FormatArgs(const FormatArg* data, size_t count) : data_(data), count_(count) {}
    template <size_t N>
    FormatArgs(const std::array<FormatArg, N>& a) : data_(a.data()), count_(N) {}

    size_t size() const { return count_; }
    const FormatArg& operator[](size_t i) const { return data_[i]; }

private:
    const FormatArg* data_ = nullptr;
    size_t count_ = 0;
};

template <class... A>
std::array<FormatArg, sizeof...(A)> makeFormatArgs(const A&... a) {
    return {{FormatArg(a)...}};
}

// The printf dialect of every wide format handed to a logger, an exception or a
// program monitor: "%d" signed and "%u" / "%x" unsigned 32-bit integers, "%s" and
// "%ls" wide text, "%hs" narrow text (a text argument is rendered by its own kind).
// Flags, width and precision work as in printf. A conversion without a matching
// argument, or that the dialect does not know, is copied to the output as written.
class WideFormat {
public:
    // One conversion as it stands in a format.
    struct Directive {
        wchar_t conversion = 0;  // 'd', 's', ... ; 0 when the format ends after '%'
        wchar_t modifier = 0;    // 'h' or 'l' (last length letter), 0 when none
        bool leftAlign = false, plus = false, space = false, alternate = false, zeroPad = false;
        bool widthFromArg = false, precisionFromArg = false;
        int width = -1;      // -1 when none
        int precision = -1;  // -1 when none
        int lengthLetters = 0;
        bool plain() const;  // no flag, width or precision
    };

    // Parses the conversion whose '%' is at p[0]; answers the first character after it.
    static const wchar_t* parseDirective(const wchar_t* p, Directive& directive);

    // Appends the formatted text to out.
    static void append(std::wstring& out, const wchar_t* format, FormatArgs args);
    static std::wstring format(const wchar_t* format, FormatArgs args);
    // The text of fmt with the given values.
    template <class... A>
    static std::wstring print(const wchar_t* fmt, const A&... a) {
        return format(fmt, FormatArgs(makeFormatArgs(a...)));
    }

    // Formats into buf (capacity characters, terminator included). Answers the
    // length, or -1 when the text did not fit (buf then holds what fitted).
    static int format(wchar_t* buf, size_t capacity, const wchar_t* format, FormatArgs args);

    // Narrow (UTF-8) text to wide text. Answers the number of
    // characters written before the terminator, or -1 for an invalid sequence or
    // when the text does not fit (capacity counts the terminator).
    static int convertNarrow(const char* text, wchar_t* out, size_t capacity);
    // Lenient form for display: invalid bytes become U+FFFD.
    static void appendNarrow(std::wstring& out, const char* text);
};

}  // namespace veltrane

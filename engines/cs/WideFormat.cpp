/*
 * Formats wide text in the manner of printf, but from typed arguments, so a wrong format cannot
 * make it read an argument that is not there. append copies literal text, has parseDirective split
 * up each conversion, checks the arguments and passes them to emitInteger or emitText. A
 * conversion it cannot serve is copied as written. Narrow text is decoded as UTF-8: appendNarrow
 * replaces what it cannot decode, while convertNarrow gives up.
 */
#include "WideFormat.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "UTF8Codec.h"

namespace veltrane {

namespace {

bool isFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool isLength(wchar_t c) {
    return c == L'h' || c == L'l' || c == L'L' || c == L'q' || c == L'j' || c == L'z' || c == L't';
}

// Digits beyond the limit are skipped but still consumed, so the value cannot overflow: 1234567
// yields 123456. Without digits the result is 0, which is how "%.d" gets precision 0.
int readNumber(const wchar_t*& p) {
    long v = 0;
    while (isDigit(*p)) {
        if (v < 100000) v = v * 10 + (*p - L'0');
        ++p;
    }
    return static_cast<int>(v);
}

void pad(std::wstring& out, size_t n, wchar_t c) {
    if (n > 0) out.append(n, c);
}

void emitInteger(std::wstring& out, const WideFormat::Directive& s, int width, int precision,
                 const FormatArg& arg) {
    // Sixteen places are enough for a 32-bit value, which has at most 10 decimal or 8 hexadecimal
    // digits. They are stored lowest first and written out backwards.
    wchar_t digits[16];
    int n = 0;
    const wchar_t* prefix = L"";
    bool negative = false;
    uint32_t mag;
    unsigned base = 10;
    bool upper = false;
    switch (s.conversion) {
        case L'd':
        case L'i': {
            int32_t v = arg.asInt32();
            negative = v < 0;
            // Negating as unsigned avoids overflow for INT32_MIN, whose magnitude 2147483648 does
            // not fit an int32_t.
            mag = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            break;
        }
        case L'x':
        case L'X':
            base = 16;
            upper = s.conversion == L'X';
            mag = arg.asUInt32();
            if (s.alternate && mag != 0) prefix = upper ? L"0X" : L"0x";
            break;
        default:
            mag = arg.asUInt32();
            break;
    }
    while (mag != 0) {
        unsigned d = mag % base;
        digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : (upper ? L'A' : L'a') + (d - 10));
        mag /= base;
    }
    int zeros = 0;
    // A value of 0 has produced no digits so far. Without a precision it gets one zero; with
    // precision 0 it prints no digit at all. Otherwise precision is a minimum digit count: "%.5d"
    // with 42 has n = 2 and zeros = 3, giving 00042.
    if (precision >= 0) {
        zeros = precision > n ? precision - n : 0;
    } else if (n == 0) {
        zeros = 1;
    }
    std::wstring sign;
    if (negative) {
        sign = L"-";
    } else if (s.conversion == L'd' || s.conversion == L'i') {
        if (s.plus)
            sign = L"+";
        else if (s.space)
            sign = L" ";
    }
    sign += prefix;
    size_t body = sign.size() + static_cast<size_t>(zeros) + static_cast<size_t>(n);
    size_t fill = width > 0 && static_cast<size_t>(width) > body ? static_cast<size_t>(width) - body : 0;
    // Zero fill goes between sign and digits, space fill before the sign. For -42 the body is 3
    // long, so "%06d" has fill 3 and gives -00042, while "%6d" gives three spaces and -42. A
    // precision or left alignment turns zero fill off.
    bool zeroFill = s.zeroPad && !s.leftAlign && precision < 0;
    if (!s.leftAlign && !zeroFill) pad(out, fill, L' ');
    out += sign;
    if (zeroFill) pad(out, fill, L'0');
    pad(out, static_cast<size_t>(zeros), L'0');
    while (n > 0) out += digits[--n];
    if (s.leftAlign) pad(out, fill, L' ');
}

void emitText(std::wstring& out, const WideFormat::Directive& s, int width, int precision,
              const FormatArg& arg) {
    std::wstring narrowed;
    const wchar_t* text = arg.wide();
    if (arg.kind() == FormatArg::Kind::Narrow) {
        if (arg.narrow() != nullptr) {
            WideFormat::appendNarrow(narrowed, arg.narrow());
            text = narrowed.c_str();
        }
    }
    if (text == nullptr) text = L"(null)";
    size_t len = std::wcslen(text);
    if (precision >= 0 && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
    size_t fill = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
    if (!s.leftAlign) pad(out, fill, L' ');
    out.append(text, len);
    if (s.leftAlign) pad(out, fill, L' ');
}

}  // namespace

// A negative width or precision means that none was written. append uses this to accept just a
// bare "%%"; something like "%5%" is copied as written.
bool WideFormat::Directive::plain() const {
    return !leftAlign && !plus && !space && !alternate && !zeroPad && !widthFromArg && !precisionFromArg &&
           width < 0 && precision < 0;
}

// p must point at the '%'. The result points past the conversion letter, except when the format
// ends early: then it stays on the terminator, so that append's loop stops there and a trailing
// "%" is copied.
const wchar_t* WideFormat::parseDirective(const wchar_t* p, Directive& s) {
    s = Directive();
    ++p;  // the '%'
    for (; isFlag(*p); ++p) {
        switch (*p) {
            case L'-':
                s.leftAlign = true;
                break;
            case L'+':
                s.plus = true;
                break;
            case L' ':
                s.space = true;
                break;
            case L'#':
                s.alternate = true;
                break;
            default:
                s.zeroPad = true;
                break;
        }
    }
    if (*p == L'*') {
        s.widthFromArg = true;
        ++p;
    } else if (isDigit(*p)) {
        s.width = readNumber(p);
    }
    if (*p == L'.') {
        ++p;
        if (*p == L'*') {
            s.precisionFromArg = true;
            ++p;
        } else {
            s.precision = readNumber(p);
        }
    }
    for (; isLength(*p); ++p) {
        ++s.lengthLetters;
        if (*p == L'h' || *p == L'l') s.modifier = *p;
    }
    s.conversion = *p;
    return *p != 0 ? p + 1 : p;
}

void WideFormat::append(std::wstring& out, const wchar_t* fmt, FormatArgs args) {
    if (fmt == nullptr) return;
    size_t next = 0;
    const wchar_t* p = fmt;
    while (*p != 0) {
        if (*p != L'%') {
            const wchar_t* q = p;
            while (*q != 0 && *q != L'%') ++q;
            out.append(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        Directive s;
        const wchar_t* end = parseDirective(p, s);
        if (s.conversion == L'%' && s.plain() && s.lengthLetters == 0) {
            out += L'%';
            p = end;
            continue;
        }
        // Every argument the conversion needs must be there and of the right kind;
        // otherwise the conversion is copied as written.
        size_t need = (s.widthFromArg ? 1 : 0) + (s.precisionFromArg ? 1 : 0) + 1;
        bool integer = s.conversion == L'd' || s.conversion == L'i' || s.conversion == L'u' ||
                       s.conversion == L'x' || s.conversion == L'X' || s.conversion == L'c';
        bool text = s.conversion == L's';
        // Stars take their arguments first, so "%*.*d" needs three: width, precision and value.
        // Letters outside the two groups, such as 'f', fail here whatever the arguments are.
        bool ok = (integer || text) && next + need <= args.size();
        size_t a = next;
        int width = s.width, precision = s.precision;
        if (ok && s.widthFromArg) {
            ok = args[a].isInteger();
            width = args[a++].asInt32();
        }
        if (ok && s.precisionFromArg) {
            ok = args[a].isInteger();
            precision = args[a++].asInt32();
        }
        if (ok) ok = integer ? args[a].isInteger() : args[a].isText();
        // next is not advanced, so the skipped conversion uses up no argument: "%f %d" with the
        // single integer 7 gives "%f 7".
        if (!ok) {
            out.append(p, static_cast<size_t>(end - p));
            p = end;
            continue;
        }
        Directive eff = s;
        // A negative width from an argument means left alignment: -5 becomes width 5, aligned
        // left. INT32_MIN has no positive counterpart, so it becomes no width.
        if (width < 0 && s.widthFromArg) {
            eff.leftAlign = true;
            width = width == INT32_MIN ? 0 : -width;
        }
        if (precision < 0) precision = -1;
        // The character is formatted as a one-letter string with the precision ignored. Code 0
        // reads as an empty string there, so "%3c" gives three spaces.
        if (s.conversion == L'c') {
            std::wstring one(1, static_cast<wchar_t>(args[a].asUInt32()));
            FormatArg t(one.c_str());
            emitText(out, eff, width, -1, t);
        } else if (integer) {
            emitInteger(out, eff, width, precision, args[a]);
        } else {
            emitText(out, eff, width, precision, args[a]);
        }
        next = a + 1;
        p = end;
    }
}

std::wstring WideFormat::format(const wchar_t* fmt, FormatArgs args) {
    std::wstring out;
    append(out, fmt, args);
    return out;
}

// Returns the length written, or -1 when the buffer is unusable or the text was cut. The
// terminator needs a place too: with capacity 4, "abc" returns 3, while "abcd" leaves "abc" and
// returns -1.
int WideFormat::format(wchar_t* buf, size_t capacity, const wchar_t* fmt, FormatArgs args) {
    if (buf == nullptr || capacity == 0) return -1;
    std::wstring out;
    append(out, fmt, args);
    if (out.size() >= capacity) {
        out.copy(buf, capacity - 1);
        buf[capacity - 1] = 0;
        return -1;
    }
    out.copy(buf, out.size());
    buf[out.size()] = 0;
    return static_cast<int>(out.size());
}

// Unlike format, this leaves no partial result: undecodable or overlong text makes out an empty
// string and returns -1. If an argument is null or capacity is 0, out is not touched.
int WideFormat::convertNarrow(const char* text, wchar_t* out, size_t capacity) {
    if (text == nullptr || out == nullptr || capacity == 0) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = std::strlen(text);
    size_t n = 0;
    while (left > 0) {
        uint32_t c;
        size_t r = utf8::decode(p, left, c);
        // One place is kept for the terminator: with capacity 4 the fourth character arrives at n
        // = 3 and is refused.
        if (r == 0 || n + 1 >= capacity) {
            out[0] = 0;
            return -1;
        }
        out[n++] = static_cast<wchar_t>(c);
        p += r;
        left -= r;
    }
    out[n] = 0;
    return static_cast<int>(n);
}

void WideFormat::appendNarrow(std::wstring& out, const char* text) {
    if (text == nullptr) return;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = std::strlen(text);
    while (left > 0) {
        uint32_t c;
        size_t r = utf8::decode(p, left, c);
        if (r == 0) {
            out += static_cast<wchar_t>(utf8::kReplacement);
            // Moving on by one byte guarantees progress, and decoding resumes at the very next
            // byte.
            r = 1;
        } else {
            out += static_cast<wchar_t>(c);
        }
        p += r;
        left -= r;
    }
}

}  // namespace veltrane

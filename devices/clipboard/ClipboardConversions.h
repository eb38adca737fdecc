#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The kinds of local clipboard data and their Windows clipboard formats.
enum ClipboardKind : int {
    kClipboardNone = 0,
    kClipboardText = 1,
    kClipboardImage = 2,
    kClipboardUnicode = 3
};

constexpr uint32_t kFormatText = 1;
constexpr uint32_t kFormatDib = 8;
constexpr uint32_t kFormatUnicode = 13;

uint32_t clipboardFormatIndexToWindows(int kind);
int windowsFormatToClipboardIndex(uint32_t format);

// Pixels top-down, four bytes each: red, green, blue and a fourth byte.
struct ClipboardPixels {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgbx;
};

// Largest image either direction accepts (decoded bytes).
constexpr uint64_t kMaxClipboardImageBytes = 256ull << 20;

// Whether pixels hold a whole image an encoder may write: both sides positive
// and in 31 bits, within the size limit, and rgbx as large as they say. The
// sides are written to width and height.
inline bool isEncodableImage(const ClipboardPixels& pixels, uint64_t& width, uint64_t& height) {
    width = pixels.width > 0 ? static_cast<uint64_t>(pixels.width) : 0;
    height = pixels.height > 0 ? static_cast<uint64_t>(pixels.height) : 0;
    return width != 0 && height != 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
           width * height * 4 <= kMaxClipboardImageBytes && pixels.rgbx.size() >= width * height * 4;
}
constexpr size_t kClipboardImageHeaderSize = 80;

// UTF-16 (machine order) of UTF-8 text with one zero unit; invalid sequences become U+FFFD.
std::vector<uint8_t> utf8ToUnicodeUnits(const std::string& utf8);
// UTF-8 of UTF-16 units up to the first zero unit (or the end); lone surrogates become U+FFFD.
std::string unicodeUnitsToUtf8(const uint8_t* data, size_t length);
// True when every byte is below 0x80.
bool isAsciiText(const std::string& text);

// Local to host: a line feed neither preceded nor followed by a carriage return
// becomes CR LF. The text gets a terminating zero byte.
std::vector<uint8_t> addCarriageReturns(const std::string& text);
// The same on UTF-16 units over the whole buffer (its zero unit included).
std::vector<uint8_t> addUnicodeCarriageReturns(const uint8_t* units, size_t length);

// Host to local: CR LF and a lone CR become LF; the text ends at the first zero byte.
std::string stripCarriageReturns(const uint8_t* data, size_t length);
// The same on UTF-16 units; answers UTF-8.
std::string stripUnicodeCarriageReturns(const uint8_t* data, size_t length);

// The host's image record decoded to top-down pixels with 255 in every fourth
// byte; none when the record does not hold what its header says.
std::optional<ClipboardPixels> decodeClipboardImage(const uint8_t* data, size_t length);
// A local image as the record the host reads: 80-byte header, 32-bit B,G,R,0 rows bottom-up.
std::vector<uint8_t> encodeClipboardImage(const ClipboardPixels& pixels);

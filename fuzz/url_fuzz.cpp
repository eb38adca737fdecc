// The link handler over arbitrary bytes: it never crashes, no argument holds a
// NUL, and decoding never makes the text longer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZV_ApplicationDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    bool decoded = ZV_ApplicationDelegate::parseUrl(url, arguments);
    if (!decoded && !arguments.empty()) std::abort();
    size_t total = 0;
    for (const std::string& a : arguments) {
        if (a.find('\0') != std::string::npos) std::abort();
        total += a.size();
    }
    if (total > size) std::abort();
    return 0;
}

/*
 * Turns the process's command line and any links into one argument vector. The constructor sorts
 * plain arguments from links, then feeds each link to getURL, which decodes it with parseUrl,
 * filters it with dropLinkOnlyForbidden and appends what is left. The strings live in arguments_,
 * and pointers_ is a C-style view of them that must be rebuilt after each change.
 * createApplicationDelegate has to run before getApplicationOptions can answer with anything but
 * null.
 */
#include "ZV_ApplicationDelegate.h"

#include <strings.h>

#include <cstring>

#include "ClientLogManager.h"
#include "CustomEventTypes.h"
#include "UiBackEnd.h"

namespace {

std::unique_ptr<ZV_ApplicationDelegate> g_delegate;

const char* const kLinkPrefix = "talvora://?";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// False for a '%' without two hex digits, a NUL (encoded or not), or bytes
// that are not UTF-8 once decoded.
bool percentDecode(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == 0) return false;
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // The bounds tests turn a '%' cut off at the end into -1, so it is refused. "%2F" gives 2
        // * 16 + 15 = 47, a slash.
        int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        char decoded = static_cast<char>(hi * 16 + lo);
        if (decoded == 0) return false;
        out.push_back(decoded);
        i += 2;
    }
    // Well-formed UTF-8 only (no overlong forms, surrogates or values past U+10FFFF).
    const auto* p = reinterpret_cast<const unsigned char*>(out.data());
    size_t n = out.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        size_t len;
        uint32_t min;
        uint32_t value;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            min = 0x80;
            value = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            min = 0x800;
            value = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            min = 0x10000;
            value = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
        // C3 A9 gives 0xE9 and passes.
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void logLinkLine(const std::string& line) {
    // The session starts the client log later; a link handled before that
    // still leaves its line.
    ClientLogManager::initialize();
    if (std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance()) log->log(line.c_str());
}

}  // namespace

ZV_ApplicationDelegate::ZV_ApplicationDelegate(int argc, char** argv) {
    std::vector<std::string> links;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        // Index 0 is the program name and stays an argument whatever it says. Links wait in their
        // own list so that their options land after all the plain arguments.
        if (i > 0 && strncasecmp(arg, kLinkScheme, std::strlen(kLinkScheme)) == 0) {
            links.emplace_back(arg);
        } else {
            arguments_.emplace_back(arg);
        }
    }
    rebuildPointers();
    for (const std::string& link : links) getURL(link.c_str());
}

void ZV_ApplicationDelegate::rebuildPointers() {
    pointers_.clear();
    // Appending can move the strings, so all pointers are taken afresh. The closing null is the
    // entry getCLCount subtracts, so it must be there even when no arguments are.
    for (std::string& a : arguments_) pointers_.push_back(&a[0]);
    pointers_.push_back(nullptr);
}

void ZV_ApplicationDelegate::applicationDidFinishLaunching() {
    UiBackEnd* ui = UiBackEnd::get();
    uint32_t type = CustomEventTypes::startEvent();
    // Without a back end, or with kNone as the type, nothing is posted.
    if (ui != nullptr && type != CustomEventTypes::kNone) ui->postEvent(type, 0, nullptr, nullptr);
}

void ZV_ApplicationDelegate::getURL(const char* url) {
    if (url == nullptr) return;
    std::vector<std::string> options;
    if (!parseUrl(url, options)) return;
    dropLinkOnlyForbidden(options);
    if (options.empty()) return;
    // Set only once an option has survived the filter: a link holding just -plugin leaves both the
    // flag and the arguments as they were.
    fromLink_ = true;
    for (std::string& o : options) arguments_.push_back(std::move(o));
    rebuildPointers();
}

bool ZV_ApplicationDelegate::parseUrl(const std::string& url, std::vector<std::string>& arguments) {
    arguments.clear();
    std::string decoded;
    if (!percentDecode(url, decoded)) return false;

    std::string text;
    const size_t prefixLen = std::strlen(kLinkPrefix);
    for (size_t i = 0; i < decoded.size();) {
        // This runs on the decoded text, so a prefix written with percent escapes is removed too.
        if (decoded.compare(i, prefixLen, kLinkPrefix) == 0) {
            i += prefixLen;
        } else {
            text.push_back(decoded[i++]);
        }
    }

    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t blank = text.find(' ', start);
        if (blank == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        // Two blanks in a row give an empty piece between them, which is kept as an empty
        // argument.
        pieces.push_back(text.substr(start, blank - start));
        start = blank + 1;
    }

    for (size_t i = 0; i < pieces.size(); ++i) {
        // The text -a "x y" b arrives as four pieces and leaves as three arguments, -a, "x y" and
        // b, with the quote marks kept. If no later piece has a quote, the group takes all the
        // rest.
        if (pieces[i].find('"') == std::string::npos || i + 1 == pieces.size()) {
            arguments.push_back(pieces[i]);
            continue;
        }
        std::string group = pieces[i];
        size_t j = i + 1;
        for (; j < pieces.size(); ++j) {
            group += ' ';
            group += pieces[j];
            if (pieces[j].find('"') != std::string::npos) break;
        }
        arguments.push_back(group);
        i = j < pieces.size() ? j : pieces.size() - 1;
    }
    return true;
}

void ZV_ApplicationDelegate::dropLinkOnlyForbidden(std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size();) {
        const std::string& a = arguments[i];
        if (strcasecmp(a.c_str(), "-WinHandle") == 0) {
            logLinkLine("Ignored the option -WinHandle given by a link");
            // Its value goes with it.
            size_t end = i + 2 <= arguments.size() ? i + 2 : arguments.size();
            // The index stays put because the next argument slides into this slot. From -WinHandle
            // 12 -x only -x is left; as the last argument, -WinHandle goes alone.
            arguments.erase(arguments.begin() + i, arguments.begin() + end);
        } else if (strcasecmp(a.c_str(), "-plugin") == 0) {
            logLinkLine("Ignored the option -plugin given by a link");
            arguments.erase(arguments.begin() + i);
        } else {
            ++i;
        }
    }
}

ZV_ApplicationDelegate* ZV_ApplicationDelegate::instance() { return g_delegate.get(); }

void ZV_ApplicationDelegate::discard() { g_delegate.reset(); }

void createApplicationDelegate(int argc, char** argv) {
    // Until discard is called, later calls change nothing, whatever arguments they bring.
    if (!g_delegate) g_delegate = std::make_unique<ZV_ApplicationDelegate>(argc, argv);
}

char** getApplicationOptions(int* count) {
    ZV_ApplicationDelegate* delegate = ZV_ApplicationDelegate::instance();
    if (delegate == nullptr) {
        if (count != nullptr) *count = 0;
        return nullptr;
    }
    // The count includes the program name but not the closing null; the delegate keeps ownership
    // of the vector.
    if (count != nullptr) *count = delegate->getCLCount();
    return delegate->getCLOptions();
}

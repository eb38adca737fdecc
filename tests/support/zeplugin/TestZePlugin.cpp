// A browser plug-in library for the tests: it writes every load, unload and
// call into "record.txt" beside itself, and answers by the function name:
// "noText" sets no result text, every other name gets 100 + count and the
// text "echo:<name>|<argument>|...". Built without its entry point when
// ZV_PLUGIN_WITH_ENTRY is not defined. Plain C library calls only, so that the
// library really goes away when the client closes it.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "browser/ZePluginEntry.h"

namespace {

void recordLine(const char* line) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&recordLine), &info) == 0 || info.dli_fname == nullptr) return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s", info.dli_fname);
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    std::snprintf(slash + 1, sizeof path - static_cast<size_t>(slash + 1 - path), "record.txt");
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

#ifdef ZV_PLUGIN_WITH_ENTRY
// ASCII of a wide text, '?' beyond it.
void appendNarrow(char* out, size_t size, const wchar_t* text) {
    size_t at = std::strlen(out);
    for (; text != nullptr && *text != 0 && at + 1 < size; ++text)
        out[at++] = *text < 128 ? static_cast<char>(*text) : '?';
    out[at] = 0;
}
#endif

__attribute__((constructor)) void loaded() { recordLine("load"); }
__attribute__((destructor)) void unloaded() { recordLine("unload"); }

}  // namespace

#ifdef ZV_PLUGIN_WITH_ENTRY
extern "C" __attribute__((visibility("default"))) int32_t JSFunctionEntry(
    uint32_t b, uint32_t requestId, const wchar_t* functionName, uint32_t count, ZePluginArguments* arguments,
    uint32_t a, wchar_t** resultText, int32_t* value) {
    char line[8192];
    std::snprintf(line, sizeof line, "call b=%u id=%u name=", b, requestId);
    appendNarrow(line, sizeof line, functionName);
    std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line),
                  " count=%u list=%zu a=%u text=%s value=%d args=", count, arguments->size(), a,
                  *resultText == nullptr ? "null" : "set", *value);
    for (size_t i = 0; i < arguments->size(); ++i) {
        if (i > 0) appendNarrow(line, sizeof line, L"|");
        appendNarrow(line, sizeof line, (*arguments)[i]);
    }
    recordLine(line);
    *value = 99;
    if (std::wcscmp(functionName, L"noText") == 0) return 7;

    size_t length = 5 + std::wcslen(functionName);
    for (size_t i = 0; i < arguments->size(); ++i) length += 1 + std::wcslen((*arguments)[i]);
    wchar_t* text = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
    if (text == nullptr) return -1;
    std::wcscpy(text, L"echo:");
    std::wcscat(text, functionName);
    for (size_t i = 0; i < arguments->size(); ++i) {
        std::wcscat(text, L"|");
        std::wcscat(text, (*arguments)[i]);
    }
    *resultText = text;
    return static_cast<int32_t>(100 + count);
}
#else
extern "C" __attribute__((visibility("default"))) int32_t SomeOtherEntry() { return 0; }
#endif

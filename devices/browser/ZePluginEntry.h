#pragma once

#include <cstdint>
#include <vector>

// The contract between the client and the browser plug-in library
// "libzeplugin.so". The library exports, by this plain name and with C linkage:
//
//   int32_t JSFunctionEntry(uint32_t b, uint32_t requestId, const wchar_t* functionName,
//                           uint32_t count, ZePluginArguments* arguments, uint32_t a,
//                           wchar_t** resultText, int32_t* value);
//
// - count is the host's string count; arguments holds only the non-empty
//   strings, in the host's order. The client owns the list and its strings;
//   both live only for the call.
// - *resultText is null on entry. The library may set it to a zero-terminated
//   wide string in an array allocated with malloc; the client releases it with
//   free after copying it into the reply.
// - *value is 0 on entry and is not read afterwards.
// - The return value is replied to the host as it is.
typedef std::vector<wchar_t*> ZePluginArguments;

typedef int32_t (*ZePluginEntryFunction)(uint32_t b, uint32_t requestId, const wchar_t* functionName,
                                         uint32_t count, ZePluginArguments* arguments, uint32_t a,
                                         wchar_t** resultText, int32_t* value);

constexpr const char* kZePluginLibraryName = "libzeplugin.so";
constexpr const char* kZePluginEntryName = "JSFunctionEntry";

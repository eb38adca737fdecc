/*
 * Answers a host request by calling a function in a native plug-in library and sending back its
 * number and text. processRequest reads the arguments from the channel in wire order, passes them
 * to callJSFunction and writes the reply once that has returned. callJSFunction opens the library,
 * looks up the entry point, makes the call, copies the text out and closes the library. Failures
 * raised inside the try block of processRequest end in its handler, which reports them instead of
 * replying.
 */
#include "BrowserComponentClientDL.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "CS_Version.h"
#include "ZePluginEntry.h"

namespace {

constexpr uint32_t kFrameFlags = 0x40000010;

// Strings from readUTF go back through the channel's own release function; unique_ptr does not
// call this for a null string.
struct StringFree {
    void operator()(wchar_t* text) const { CS_Channel::freeString(text); }
};
typedef std::unique_ptr<wchar_t, StringFree> ChannelString;

struct LibraryClose {
    void operator()(void* handle) const {
        if (handle != nullptr) dlclose(handle);
    }
};

CS_Component* makeComponent() { return new BrowserComponentClientDL(); }

// dlerror hands out the pending message and clears it, so this has to run once per failure and
// before other loader calls; a second call would print the fallback text.
void writeLoaderError() {
    const char* text = dlerror();
    std::fprintf(stderr, "%s\n", text != nullptr ? text : "unknown dynamic loader error");
}

}  // namespace

BrowserComponentClientDL::BrowserComponentClientDL() = default;

BrowserComponentClientDL::~BrowserComponentClientDL() = default;

void BrowserComponentClientDL::install() { BrowserComponentClientClass::installMaker(&makeComponent); }

void BrowserComponentClientDL::uninstall() { BrowserComponentClientClass::installMaker(nullptr); }

void BrowserComponentClientDL::initialize() { CS_Component::initialize(); }

void BrowserComponentClientDL::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    if (requestId != 1 && requestId != 2) {
        // This check sits before the try block, so its failure goes to the caller and is not
        // reported by the handler below.
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::frame(monitor, 0x4000000a, L"Invalid Message ID: %d.", requestId);
        csfail::rethrow(monitor);
    }
    try {
        CS_Version version;
        if (!getRemoteClassVersion(version)) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        const int32_t revision = version.getRevision();

        ChannelString functionName(channel->readUTF());
        const int32_t a = channel->readInt();
        const int32_t count = channel->readInt();
        // A host class of revision 0 sends no such field. Reading it anyway would take the first
        // four bytes of the following strings and shift the rest of the request.
        const int32_t b = revision >= 1 ? channel->readInt() : 0;
        // The count is the host's: bounded before it drives the reading loop.
        if (count < 0 || count > kMaxArgumentCount) {
            csfail::frame(getProgramMonitor(), 0x4000000a,
                          L"The browser component request carries %d strings.", count);
            csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        }
        std::vector<std::wstring> arguments;
        for (int32_t i = 0; i < count; ++i) {
            ChannelString text(channel->readUTF());
            // Empty strings are dropped here, yet the host's count is passed on unchanged: "x",
            // "", "y" gives two arguments with a count of 3.
            if (text && text.get()[0] != L'\0') arguments.emplace_back(text.get());
        }

        std::wstring resultText;
        int32_t value = 0;
        const int32_t result =
            callJSFunction(static_cast<uint32_t>(b), static_cast<uint32_t>(requestId),
                           functionName ? functionName.get() : L"", static_cast<uint32_t>(count), arguments,
                           static_cast<uint32_t>(a), resultText, value);
        functionName.reset();

        // The reply is begun after the plug-in call, so a missing library or entry point leaves no
        // half-written reply behind.
        if (!beginReply(channel)) csfail::rethrow(getProgramMonitor());
        channel->writeInt(result);
        channel->writeUTF(resultText.c_str());
        channel->flush();
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 9);
        csfail::frame(error, kFrameFlags, L"Stack Trace: BrowserComponentClient::processRequest()");
        csfail::report(error);
    }
}

int32_t BrowserComponentClientDL::callJSFunction(uint32_t b, uint32_t requestId, const wchar_t* functionName,
                                                 uint32_t count, const std::vector<std::wstring>& arguments,
                                                 uint32_t a, std::wstring& resultText, int32_t& value) {
    // Loaded by name: the loader searches only the run path, the user's own
    // library path and the system folders, never the working folder.
    std::unique_ptr<void, LibraryClose> library(dlopen(kZePluginLibraryName, RTLD_LAZY));
    if (!library) {
        writeLoaderError();
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::frame(monitor, 0x40000018,
                      L"A call to the Browser Component function %s failed because the client plugin dll or "
                      L"ActiveX control was not found. This issue will occur when the client is not run in a "
                      L"web browser.",
                      functionName);
        csfail::rethrow(monitor);
    }
    // Clears an older loader error, so that a message printed after dlsym belongs to that lookup.
    dlerror();
    auto entry = reinterpret_cast<ZePluginEntryFunction>(dlsym(library.get(), kZePluginEntryName));
    if (entry == nullptr) {
        writeLoaderError();
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::frame(monitor, 0x4000000a,
                      L"A call to the Browser Component function %s failed because the plugin or ActiveX "
                      L"function entry point was not found.",
                      functionName);
        library.reset();
        csfail::rethrow(monitor);
    }

    // The plug-in gets its own copy of the strings; the client owns both.
    std::vector<std::wstring> copies(arguments);
    ZePluginArguments list;
    list.reserve(copies.size());
    // The pointers lead into the strings of copies, so copies must not grow, shrink or be
    // reassigned until the call is over.
    for (std::wstring& text : copies) list.push_back(&text[0]);
    wchar_t* text = nullptr;
    value = 0;
    // The list crosses the library boundary as a std::vector, so plug-in and client need the same
    // vector layout.
    const int32_t result = entry(b, requestId, functionName, count, &list, a, &text, &value);
    // Copied before the library goes, released as the contract says.
    std::unique_ptr<wchar_t, decltype(&std::free)> owned(text, &std::free);
    // Should this copy throw, the destructors still free the text first and close the library
    // after it.
    resultText.assign(owned ? owned.get() : L"");
    owned.reset();
    library.reset();
    return result;
}

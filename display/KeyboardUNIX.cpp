#include "KeyboardUNIX.h"

#include "DisplaySessionAccess.h"

namespace {

// Made once at program start and never changed.
const std::string g_windowsLayoutId = "00000409";

constexpr size_t kLayoutTextChars = 260;
constexpr size_t kLayoutIdChars = 8;

}  // namespace

const char* KeyboardUNIX::windowsLayoutId() { return g_windowsLayoutId.c_str(); }

bool KeyboardUNIX::getWindowsLayoutId(int32_t sessionId, std::wstring& layoutText, std::wstring& layoutId) {
    std::wstring text;
    if (DisplaySessionAccess::get().getLayoutText(sessionId, text)) {
        // Room for 260 characters with the terminating zero.
        if (text.size() > kLayoutTextChars - 1) text.resize(kLayoutTextChars - 1);
        layoutText = text;
    }
    layoutId.assign(g_windowsLayoutId.begin(), g_windowsLayoutId.end());
    if (layoutId.size() > kLayoutIdChars) layoutId.resize(kLayoutIdChars);
    return true;
}

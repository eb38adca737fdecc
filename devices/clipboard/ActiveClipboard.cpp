/*
 * Wraps the platform layer's single clipboard pointer in one mutex; the lock covers the pointer,
 * not the object's lifetime.
 */
#include "clipboard/ActiveClipboard.h"

#include <mutex>

#include "MACOSXUtil.h"

namespace {
std::mutex g_activeMutex;
}

IGenericClipboard* getActiveClipboard() {
    std::lock_guard<std::mutex> guard(g_activeMutex);
    return static_cast<IGenericClipboard*>(GetActiveClipboard());
}

void setActiveClipboard(IGenericClipboard* clipboard) {
    std::lock_guard<std::mutex> guard(g_activeMutex);
    SetActiveClipboard(clipboard);
}

void clearActiveClipboardIf(IGenericClipboard* clipboard) {
    // Comparing and clearing under one lock keeps a newly set clipboard from being wiped.
    std::lock_guard<std::mutex> guard(g_activeMutex);
    if (GetActiveClipboard() == clipboard) SetActiveClipboard(nullptr);
}

/*
 * Lets the cases that need no question pass, then formats a localized question and turns the main
 * thread's answer into a bool.
 */
#include "LinkHostConfirmation.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "LocalizedStrings.h"
#include "MainThreadRequests.h"
#include "ZV_ApplicationDelegate.h"

bool confirmLinkedHost(const char* host, int32_t port, const char* rememberedHost) {
    ZV_ApplicationDelegate* delegate = ZV_ApplicationDelegate::instance();
    if (delegate == nullptr || !delegate->launchedFromLink()) return true;
    const char* name = host != nullptr ? host : "";
    // The comparison ignores case, and an empty host never counts as the remembered one.
    if (*name != 0 && rememberedHost != nullptr && strcasecmp(name, rememberedHost) == 0) return true;

    char title[500];
    char format[500];
    getLocalizedString("IDS_LINK_CONNECT_TITLE", title, sizeof(title));
    getLocalizedString("IDS_LINK_CONNECT_CONFIRM", format, sizeof(format));
    // The format is the table's own, taking host and port.
    int len = std::snprintf(nullptr, 0, format, name, static_cast<int>(port));
    // The first snprintf() only measured, so a long host is not cut. A formatting error gives a
    // negative length and leaves the message empty.
    std::string message(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 0) std::snprintf(&message[0], message.size() + 1, format, name, static_cast<int>(port));
    return showMessageBoxOnMainThread(title, message.c_str(), kBoxQuestion) == kAnswerYes;
}

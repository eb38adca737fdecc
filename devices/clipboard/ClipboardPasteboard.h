#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/ClipboardConversions.h"

// The desktop clipboard as the back end sees it: a change count, one string
// and one image. Clearing answers the new change count; writing after it does
// not count as a further change.
class ClipboardPasteboard {
public:
    virtual ~ClipboardPasteboard() = default;
    virtual int64_t changeCount() = 0;
    // UTF-8.
    virtual std::optional<std::string> readString() = 0;
    virtual std::optional<ClipboardPixels> readImage() = 0;
    virtual int64_t clear() = 0;
    virtual bool writeString(const std::string& utf8) = 0;
    virtual bool writeImage(const ClipboardPixels& pixels) = 0;
};

// What createClipboardClient uses; without one the clipboard holds nothing.
typedef std::function<std::shared_ptr<ClipboardPasteboard>()> ClipboardPasteboardFactory;
void setClipboardPasteboardFactory(ClipboardPasteboardFactory factory);
std::shared_ptr<ClipboardPasteboard> makeClipboardPasteboard();

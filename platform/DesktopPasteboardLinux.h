#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "X11ImageSelection.h"
#include "clipboard/ClipboardPasteboard.h"

// The desktop clipboard: text through SDL's clipboard on the main thread,
// images through the client's own X11 selection owner. The change count is the
// X11 selection's owner changes, less those the client's own writes caused.
class DesktopPasteboardLinux : public ClipboardPasteboard {
public:
    // How text is read and written; the default goes through SDL on the main thread.
    struct TextAccess {
        std::function<std::optional<std::string>()> read;
        std::function<bool(const std::string&)> write;
        // SDL reads an owner's text into a property it keeps, and reads that
        // property again when the owner refuses: the text is taken only when
        // the owner lists a text target.
        bool askOwnerFirst = false;
    };
    static TextAccess sdlText();

    explicit DesktopPasteboardLinux(TextAccess text = sdlText());
    // False when there is no X display.
    bool open(const char* displayName = nullptr);

    int64_t changeCount() override;
    std::optional<std::string> readString() override;
    std::optional<ClipboardPixels> readImage() override;
    int64_t clear() override;
    bool writeString(const std::string& utf8) override;
    bool writeImage(const ClipboardPixels& pixels) override;

private:
    // Runs a write and leaves the owner changes it caused out of the count.
    bool absorb(const std::function<bool()>& write);

    TextAccess m_text;
    X11ImageSelection m_images;
    std::atomic<int64_t> m_own{0};
};

// Makes the clipboard component's back end use the desktop clipboard of $DISPLAY.
void installDesktopClipboard();

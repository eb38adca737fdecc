// zv-test: no-leak-check
// zv-test: no-tsan
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CustomEventTypes.h"
#include "DesktopPasteboardLinux.h"
#include "LoopbackFixtures.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadExecutor.h"
#include "MainThreadRequests.h"
#include "UiBackEndSDL.h"
#include "X11ImageSelection.h"
#include "XvfbDisplay.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardClientLinux.h"
#include "clipboard/ClipboardConversions.h"
#include "clipboard/ClipboardTransferBuffer.h"

using namespace zvtest;

// SDL's X11 video start leaves a D-Bus buffer behind; the back end's own paths
// run leak-checked in the image tests with the text kept in memory.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

struct Recorder : SessionThreadStarter, InputHandler {
    void startSessionThread(int, char**) override {}
    void resetKeyboardState() override {}
    void handleKeyboardEvent(const SDL_Event&) override {}
    void handleMouseEvent(const SDL_Event&) override {}
    void handleWindowEvent(const SDL_Event&) override {}
    void handleOperationMarkerEvent(int32_t) override {}
};

// The component's side: notes announcements and answers fetches of format 13.
class HostSide : public IGenericClipboard {
public:
    void setSupportedFormats(const uint32_t* formats, const wchar_t* const*, int32_t count) override {
        std::lock_guard<std::mutex> guard(mutex);
        if (formats != nullptr && count > 0) announced.emplace_back(formats, formats + count);
    }
    bool getData(uint32_t format, const wchar_t*, std::vector<uint8_t>* data) override {
        if (format != 13) return false;
        *data = utf8ToUnicodeUnits("x\r\ny \xC3\xA9");
        return true;
    }
    void start(IGenericClipboard*, uint8_t) override {}
    void initServer() override {}
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void setClipboardOwner(uint8_t) override {}
    void stop() override {}
    bool requestData(uint32_t, const wchar_t*, int32_t*) override { return false; }
    int32_t readData(int32_t, uint8_t*, int32_t) override { return 0; }
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return announced.size();
    }
    std::mutex mutex;
    std::vector<std::vector<uint32_t>> announced;
};

// SDL's text clipboard on the program's main loop, with xclip on the other end.
TEST(ClipboardDesktopText, TextTravelsBetweenXclipAndTheBackEnd) {
    XvfbDisplay x;
    if (!x.start()) GTEST_SKIP() << x.error();
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    UiBackEndSDL ui;
    UiBackEnd* previous = UiBackEnd::install(&ui);
    ASSERT_TRUE(MainLoop::registerEvents(ui));
    Recorder rec;
    MainLoop::setSessionThreadStarter(&rec);
    MainLoop::setInputHandler(&rec);

    HostSide host;
    std::string local;
    bool announcedText = false;
    bool staleGone = false;
    bool announcedImage = false;
    bool sdlHasText = true;
    size_t announcedAfter = 0;
    std::thread worker([&] {
        auto pasteboard = std::make_shared<DesktopPasteboardLinux>();
        if (pasteboard->open(x.name().c_str())) {
            ClipboardClientLinux client(pasteboard, 20);
            client.start(&host, 0);
            eventually([&] { return client.isPolling(); });
            const char* set[] = {"sh", "-c", "printf 'a\\nb' | xclip -selection clipboard -i", nullptr};
            x.run(set);
            announcedText = eventually([&] { return host.count() > 0; }) &&
                            host.announced[0] == std::vector<uint32_t>{13};
            // An image copied after the text is seen as such, not as the text SDL
            // read before: this owner refuses text without touching the
            // requestor's property, as toolkits do.
            X11ImageSelection other;
            ClipboardPixels px;
            px.width = 1;
            px.height = 1;
            px.rgbx = {1, 2, 3, 255};
            announcedImage = other.open(x.name().c_str()) && other.ownImage(px) &&
                             eventually([&] { return host.count() > 1; }) &&
                             host.announced[1] == std::vector<uint32_t>{8};
            const uint32_t format = 13;
            client.setSupportedFormats(&format, nullptr, 1);
            eventually([&] {
                local.clear();
                const char* get[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
                return x.run(get, &local) == 0 && local == "x\ny \xC3\xA9";
            });
            // A host announcement of a format the client cannot take still ends
            // the local text: neither SDL nor the X clipboard offers it after.
            const uint32_t registered = 0xC123;
            client.setSupportedFormats(&registered, nullptr, 1);
            const char* get[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
            std::string after;
            staleGone = x.run(get, &after) == 0 && after.empty();
            MainThreadExecutor::runAndWait([&] { sdlHasText = SDL_HasClipboardText() == SDL_TRUE; });
            announcedAfter = host.count();
            client.stop();
            clearActiveClipboardIf(&host);
        }
        postQuitRequest();
    });
    MainLoop::run(ui, 0, nullptr);
    worker.join();
    MainLoop::setSessionThreadStarter(nullptr);
    MainLoop::setInputHandler(nullptr);
    UiBackEnd::install(previous);
    ClipboardTransferBuffer::freeBuffer();
    EXPECT_TRUE(announcedText);
    EXPECT_EQ(local, "x\ny \xC3\xA9");
    EXPECT_TRUE(announcedImage);
    EXPECT_TRUE(staleGone);
    EXPECT_FALSE(sdlHasText);
    EXPECT_EQ(announcedAfter, 2u);
}

}  // namespace

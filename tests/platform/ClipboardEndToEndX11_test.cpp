// zv-test: no-leak-check
// zv-test: no-tsan
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BmpImageCodec.h"
#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "ConnectionTestScope.h"
#include "DesktopPasteboardLinux.h"
#include "LoopbackFixtures.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "PngImageCodec.h"
#include "TQPClientNegotiator.h"
#include "TestClipboardHost.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "UiBackEndSDL.h"
#include "XvfbDisplay.h"
#include "clipboard/ClipboardComponent.h"
#include "clipboard/ClipboardConversions.h"
#include "clipboard/ClipboardInstantiator.h"
#include "clipboard/ClipboardPasteboard.h"

using namespace zvtest;

// SDL's X11 video start leaves a D-Bus buffer behind.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Limit in milliseconds for a single wait on the host's side, not for the whole test.
constexpr uint32_t kWaitMs = 20000;

// The main loop is given a thread starter and an input handler; this one ignores what it gets, as
// the scenario makes its own connection and sends no input.
struct Recorder : SessionThreadStarter, InputHandler {
    void startSessionThread(int, char**) override {}
    void resetKeyboardState() override {}
    void handleKeyboardEvent(const SDL_Event&) override {}
    void handleMouseEvent(const SDL_Event&) override {}
    void handleWindowEvent(const SDL_Event&) override {}
    void handleOperationMarkerEvent(int32_t) override {}
};

// Opaque pixels from a fixed linear congruential sequence, so runs are repeatable. From 777 the
// first state is 777 * 1103515245 + 12345 modulo 2^32 = 2732865806, whose top byte 162 becomes the
// first red value. The state also advances for the alpha bytes, which are set to 255.
ClipboardPixels noise(int64_t width, int64_t height) {
    ClipboardPixels px;
    px.width = width;
    px.height = height;
    px.rgbx.resize(static_cast<size_t>(width * height * 4));
    uint32_t state = 777;
    for (size_t i = 0; i < px.rgbx.size(); ++i) {
        state = state * 1103515245u + 12345u;
        px.rgbx[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(state >> 24);
    }
    return px;
}

// Works on its own copy and cuts it to the first n entries; a shorter list comes back unchanged,
// so comparing it with n expected entries fails instead of reading past the end.
std::vector<std::vector<uint32_t>> upTo(std::vector<std::vector<uint32_t>> all, size_t n) {
    if (all.size() > n) all.resize(n);
    return all;
}

// The client's clipboard as the program makes it (the desktop clipboard of
// $DISPLAY, the class registered as start-up registers it), created by the
// test host's half through its class factory, with xclip as the other desktop
// program. Runs on a worker while the main thread runs the program's main loop.
struct Scenario {
    const XvfbDisplay& x;
    std::string failure;

    // Keeps the first failure, since later ones tend to follow from it.
    void fail(const std::string& what) {
        if (failure.empty()) failure = what;
    }

    // Connects a client to the test host, runs steps() once the session has started, then tears
    // down on both outcomes: first the client connection, then the host's session. steps() reports
    // through fail() and returns early, so this teardown still happens.
    void run() {
        TestHost host;
        host.setHello(HostHello::negotiate(0x2000));
        CS_RCPtr<CS_Connection*> client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(0x3A01, nullptr));
        client->connect(TestHost::kHostName, host.port(), negotiator);
        std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
        if (session) session->waitReady(kWaitMs);
        if (!session || !session->started()) {
            fail("no session");
        } else {
            steps(session, client);
        }
        if (client) CS_Connection::destroy(client, true);
        if (session) session->close();
    }

    // Order matters here: announcements pile up in one list, and the image check relies on the
    // text having been entry 0.
    void steps(const std::shared_ptr<HostSession>& session, const CS_RCPtr<CS_Connection*>& client) {
        CS_RCPtr<CS_ClassFactory*> factory;
        CS_RCPtr<TestClipboardHost*> half = TestClipboardHost::makeOn(session->connection(), &factory);
        if (!factory) return fail("no class factory");
        if (!half) return fail("no host half");
        (void)client;
        half->start(0, kWaitMs);
        // The first copy waits for this notice, so that the text is a change the started client
        // can see.
        if (!eventually([&] { return half->initServers() == 1; })) return fail("no initialise-server notice");

        // Local text: announced as format 13 and read with CR LF.
        const char* setText[] = {"sh", "-c", "printf 'a\\nb \\303\\251' | xclip -selection clipboard -i",
                                 nullptr};
        if (x.run(setText) != 0) return fail("xclip -i failed");
        if (!eventually([&] { return !half->announcements().empty(); })) return fail("text not announced");
        if (upTo(half->announcements(), 1) != std::vector<std::vector<uint32_t>>{{13}})
            return fail("text announced as another format");
        std::vector<uint8_t> data;
        if (!half->fetch(13, data, kWaitMs)) return fail("host could not fetch the text");
        // UTF-16 little-endian units: a, CR, LF, b, space, U+00E9 and a closing zero; the single
        // LF from printf has become CR LF.
        if (toHex(data) != "61 00 0D 00 0A 00 62 00 20 00 E9 00 00 00")
            return fail("text fetched as " + toHex(data));

        // Host text: in the X clipboard with LF, non-ASCII included.
        half->setData(13, utf8ToUnicodeUnits("x\r\ny \xE2\x82\xAC"));
        // setData comes before announce because the client may fetch as soon as it hears of the
        // format.
        if (!half->announce({13}, kWaitMs)) return fail("host text announcement refused");
        std::string out;
        const char* getText[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
        if (!eventually([&] {
                out.clear();
                return x.run(getText, &out) == 0 && out == "x\ny \xE2\x82\xAC";
            }))
            return fail("host text read as [" + out + "]");

        // A local image larger than one X request: a format-8 record for the host.
        const ClipboardPixels local = noise(600, 500);
        char path[] = "/tmp/zv-clip-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return fail("no temporary file");
        // 600 * 500 pixels make 1,200,000 bytes; a quarter is constant alpha, and the 900,000
        // colour bytes hardly compress.
        const std::vector<uint8_t> png = PngImageCodec::encode(local);
        const bool written = write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
        ::close(fd);
        const char* setImage[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, nullptr};
        const bool set = written && x.run(setImage) == 0;
        unlink(path);
        if (!set) return fail("xclip -t image/png -i failed");
        if (!eventually([&] { return half->announcements().size() >= 2; }))
            return fail("image not announced");
        // Entry 1 must be the image. Had the host's own text been announced back, a 13 would stand
        // here.
        if (half->announcements()[1] != std::vector<uint32_t>{8})
            return fail("image announced as another format");
        std::vector<uint8_t> record;
        if (!half->fetch(8, record, kWaitMs)) return fail("host could not fetch the image");
        if (record != encodeClipboardImage(local)) return fail("image record differs");

        // The host's image: readable as PNG and as BMP.
        half->setData(8, record);
        // The record fetched above goes back unchanged, so the pixels expected from xclip are
        // those of local.
        if (!half->announce({8}, kWaitMs)) return fail("host image announcement refused");
        for (const char* target : {"image/png", "image/bmp"}) {
            std::optional<ClipboardPixels> back;
            const char* getImage[] = {"xclip", "-selection", "clipboard", "-t", target, "-o", nullptr};
            // The result is not needed: back holds a value exactly when an attempt decoded, and it
            // is checked below.
            eventually([&] {
                out.clear();
                if (x.run(getImage, &out) != 0 || out.empty()) return false;
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(out.data());
                back = std::string(target) == "image/png" ? PngImageCodec::decode(bytes, out.size())
                                                          : BmpImageCodec::decode(bytes, out.size());
                return back.has_value();
            });
            if (!back || back->rgbx != local.rgbx)
                return fail(std::string("host image not read as ") + target);
        }
        half->stopClient(kWaitMs);
    }
};

TEST(ClipboardEndToEndX11, TextAndImagesTravelBetweenTheHostAndXclip) {
    XvfbDisplay x;
    if (!x.start()) GTEST_SKIP() << x.error();
    // The back end polls a few times a second here.
    ConnectionTestScope scope(0.25);
    // Set ahead of SDL_Init, which reads it to choose the video driver.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    UiBackEndSDL ui;
    UiBackEnd* previous = UiBackEnd::install(&ui);
    ASSERT_TRUE(MainLoop::registerEvents(ui));
    Recorder rec;
    MainLoop::setSessionThreadStarter(&rec);
    MainLoop::setInputHandler(&rec);

    // The pasteboard and the class are in place before the worker connects, as the host half has
    // the client's clipboard created by class during the session.
    installDesktopClipboard();
    const bool registered = registerClipboardClientClass();
    static TestClipboardHostClass* hostClass = new TestClipboardHostClass(2);
    const bool hostRegistered =
        CS_ComponentServer::getInstance()->registerClass(TestClipboardHost::kClassName, hostClass);

    Scenario scenario{x, {}};
    // The main loop takes this thread, so the scenario gets its own. An exception leaving a
    // std::thread would end the process, and without the quit request the loop would go on
    // running; hence the catch and the request after it.
    std::thread worker([&] {
        try {
            scenario.run();
        } catch (...) {
            scenario.fail("exception");
        }
        postQuitRequest();
    });
    MainLoop::run(ui, 0, nullptr);
    worker.join();

    CS_Class* found = nullptr;
    if (hostRegistered)
        CS_ComponentServer::getInstance()->unregisterClass(TestClipboardHost::kClassName, found);
    if (registered) unregisterClipboardClientClass();
    setClipboardPasteboardFactory(nullptr);
    MainLoop::setSessionThreadStarter(nullptr);
    MainLoop::setInputHandler(nullptr);
    UiBackEnd::install(previous);
    EXPECT_TRUE(registered);
    // The worker has been joined, so failure is read without a lock; empty means steps() got to
    // its end.
    EXPECT_EQ(scenario.failure, "");
}

}  // namespace

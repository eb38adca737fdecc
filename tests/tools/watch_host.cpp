// A host to watch the client with: the test host with its display half as a
// program of its own. It serves client sessions on a loopback port and, in
// each, makes two host windows and draws into them (fills, a line of text
// and a square that moves), so that a person can see the client at work.
//
//   build/tests/tools/watch_host 4910        (the port; 4910 when none is given)
//   build/app/zentrova -h 127.0.0.1:4910
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CS_Bridge.h"
#include "CS_Channel.h"
#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "DisplayClient.h"
#include "TestDisplayServer.h"
#include "TestHost.h"
#include "TestSessionHost.h"

using namespace zvtest;

namespace {

constexpr int kDefaultPort = 4910;
constexpr int16_t kSessionRevision = 8;
constexpr int16_t kDisplayRevision = 11;
constexpr int32_t kSessionNumber = 1;
constexpr uint32_t kWaitMs = 10000;
constexpr CS_RequestId kSessionStart = 5;
constexpr CS_RequestId kConnect = 4;
constexpr CS_RequestId kSetChannelListener = 2;

std::atomic<bool> g_stop{false};

void onSignal(int) { g_stop.store(true); }

// Five rows of five columns per letter, the high bit the left column.
const std::map<wchar_t, std::vector<uint8_t>>& font() {
    static const std::map<wchar_t, std::vector<uint8_t>> glyphs = {
        {L'Z', {0x1F, 0x02, 0x04, 0x08, 0x1F}}, {L'E', {0x1F, 0x10, 0x1E, 0x10, 0x1F}},
        {L'N', {0x11, 0x19, 0x15, 0x13, 0x11}}, {L'T', {0x1F, 0x04, 0x04, 0x04, 0x04}},
        {L'R', {0x1E, 0x11, 0x1E, 0x12, 0x11}}, {L'O', {0x0E, 0x11, 0x11, 0x11, 0x0E}},
        {L'V', {0x11, 0x11, 0x11, 0x0A, 0x04}}, {L'A', {0x0E, 0x11, 0x1F, 0x11, 0x11}},
        {L'H', {0x11, 0x11, 0x1F, 0x11, 0x11}}, {L'S', {0x0F, 0x10, 0x0E, 0x01, 0x1E}},
        {L'W', {0x11, 0x11, 0x15, 0x15, 0x0A}}, {L'I', {0x0E, 0x04, 0x04, 0x04, 0x0E}},
        {L'D', {0x1E, 0x11, 0x11, 0x11, 0x1E}}, {L'1', {0x04, 0x0C, 0x04, 0x04, 0x0E}},
        {L'2', {0x1E, 0x01, 0x0E, 0x10, 0x1F}}, {L' ', {0, 0, 0, 0, 0}},
    };
    return glyphs;
}

class Scene {
public:
    explicit Scene(TestDisplayServer& display) : m_display(display) {}

    // In the store's byte order: red in the low byte.
    static constexpr int32_t rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

    void start() {
        DisplayWire init;
        init.i(kSessionNumber).i(0).i(0).i(100).i(1000).i(10).i(1);
        for (int32_t v : {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50}) init.i(v);
        init.i(-1);
        m_display.send(-11, init);
        makeWindow(1, 100, 100, 400, 300, L"ZENTROVA 1");
        makeWindow(2, 560, 160, 360, 260, L"ZENTROVA 2");
        DisplayWire first = batchHead();
        paint(first, 1, 400, 300, rgb(40, 90, 160), L"ZENTROVA HOST 1");
        paint(first, 2, 360, 260, rgb(40, 140, 70), L"ZENTROVA HOST 2");
        m_display.send(-43, first.i(-44));
    }

    // One step of the moving square in window 2.
    void step(int frame) {
        const int span = 360 - 40 - 20;
        const int x = 10 + (frame * 4) % (2 * span);
        const int left = x < span ? x : 2 * span - x;
        DisplayWire batch = batchHead();
        select(batch, 2);
        fill(batch, rgb(40, 140, 70), 0, 120, 359, 179);
        fill(batch, rgb(230, 200, 40), left, 130, left + 39, 169);
        m_display.send(-43, batch.i(-44));
    }

private:
    DisplayWire batchHead() {
        const uint32_t stamp = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::steady_clock::now().time_since_epoch())
                                                         .count());
        DisplayWire w;
        w.i(static_cast<int32_t>(stamp)).i(0).i(0);
        return w;
    }
    void makeWindow(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, const std::wstring& title) {
        m_display.send(-53, DisplayWire().i(id).i(0).i(0).i(0));
        m_display.send(-7, DisplayWire().pair(x, y, w, h));
        // A surface without a size of its own draws into the store under its window.
        m_display.send(-54, DisplayWire().i(100 + id).biased(0).biased(0).i(32));
        m_display.send(-9, DisplayWire());
        m_display.send(-12, DisplayWire().byte(1));
        m_display.send(-55, DisplayWire().i(200 + id));
        m_display.send(-18, DisplayWire().i(0x4).biased(static_cast<int32_t>(title.size())).utf(title));
        m_display.send(-4, DisplayWire().byte(1).byte(0));
    }
    void select(DisplayWire& w, int32_t id) { w.i(-21).i(id).i(-22).i(100 + id).i(-23).i(200 + id); }
    void fill(DisplayWire& w, int32_t colour, int32_t l, int32_t t, int32_t r, int32_t b) {
        w.i(-16).i(colour).i(-41).pair(l, t, r, b);
    }
    void paint(DisplayWire& w, int32_t id, int32_t width, int32_t height, int32_t colour,
               const std::wstring& text) {
        select(w, id);
        fill(w, colour, 0, 0, width - 1, height - 1);
        fill(w, rgb(250, 250, 250), 0, 0, width - 1, 27);
        // The text as filled cells, four pixels each.
        int32_t x = 12;
        for (wchar_t c : text) {
            auto glyph = font().find(c);
            if (glyph != font().end())
                for (int row = 0; row < 5; ++row)
                    for (int col = 0; col < 5; ++col)
                        if (glyph->second[row] & (0x10 >> col))
                            fill(w, rgb(20, 20, 20), x + col * 3, 6 + row * 3, x + col * 3 + 2,
                                 6 + row * 3 + 2);
            x += 18;
        }
    }

    TestDisplayServer& m_display;
};

// Makes the display component below the bridge and draws in it until the session ends.
void drawIn(CS_RCPtr<CS_Bridge*> bridge) {
    try {
        CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
            bridge->getClassFactory(DisplayClient::kServerClassName, DisplayClient::kClassName, true).get()));
        if (!factory) return;
        CS_RCPtr<CS_Component*> made = factory->newInstance(0);
        CS_RCPtr<TestDisplayServer*> display(dynamic_cast<TestDisplayServer*>(made.get()));
        if (!display) return;
        std::printf("session %d: drawing two windows\n", kSessionNumber);
        std::fflush(stdout);
        Scene scene(*display.get());
        scene.start();
        for (int frame = 0; !g_stop.load(); ++frame) {
            scene.step(frame);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    } catch (...) {
        // The client went away: its session ends here.
    }
}

// Starts the session the client asked for and draws in it until it ends.
void serve(CS_RCPtr<CS_Component*> half) {
    try {
        {
            // Session start: flags, connection time, reconnect id and the session number,
            // which is also the listener id of the bridge channels that follow.
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(half.get()), kSessionStart);
            CS_RCPtr<CS_Channel*> channel = out.getChannel();
            for (int32_t v : {0, 0, 0, 0, kSessionNumber}) channel->writeInt(v);
            CS_InRequest reply(out);
            out.waitForReply(reply, kWaitMs);
            channel->readByte();
            reply.end();
            out.end();
        }
        // The session's half lives below its class factory, below the host's bridge.
        CS_RCPtr<CS_Bridge*> bridge;
        for (CS_RCPtr<CS_Component*> up = half->getParentComponent(); up && !bridge;
             up = up->getParentComponent())
            bridge = CS_RCPtr<CS_Bridge*>(dynamic_cast<CS_Bridge*>(up.get()));
        if (!bridge) return;
        bridge->setIdRange(0x20000001u, 0x30000000u);
        {
            // Bridge request 2: the listener id and a block of 255 channel ids from the
            // client's own range (the bridge's own sender offers its whole upper bound,
            // which a client refuses).
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(bridge.get()), kSetChannelListener);
            CS_RCPtr<CS_Channel*> channel = out.getChannel();
            for (int32_t v : {kSessionNumber, 0, 255}) channel->writeInt(v);
            out.flush();
            out.end();
        }
        // The client's bridge takes the listener on a thread of its own: channels
        // it makes before that would be read off the main thread.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A bridge channel keeps the listener it was made with, and each host thread
        // has a channel of its own: the display's requests leave from a new thread,
        // so that their channel is made after the listener was named.
        std::thread display([bridge] { drawIn(bridge); });
        display.join();
    } catch (...) {
        // The client went away: its session ends here.
    }
    std::printf("session ended\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : kDefaultPort;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: %s [port]\n", argv[0]);
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    {
        ConnectionTestScope scope(1.0, 0x20000001u, 0x30000000u);
        TestSessionHostClasses classes(kSessionRevision);
        // Class objects outlive the components they made.
        static TestDisplayServerClass* displayClass = new TestDisplayServerClass(kDisplayRevision);
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance())
            server->registerClass(DisplayClient::kServerClassName, displayClass);
        std::mutex threadsMutex;
        std::vector<std::thread> threads;
        classes.record()->setHalfHook([&](CS_Component& half, CS_RequestId id) {
            if (id != kConnect) return;
            std::lock_guard<std::mutex> lock(threadsMutex);
            threads.emplace_back(serve, CS_RCPtr<CS_Component*>(&half));
        });
        std::unique_ptr<TestHost> host;
        try {
            host.reset(new TestHost(port));
        } catch (...) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
            return 1;
        }
        host->setHello(HostHello::reply(0x2A01));
        std::printf("serving sessions on 127.0.0.1:%d\n", host->port());
        std::fflush(stdout);
        while (!g_stop.load()) {
            std::shared_ptr<HostSession> session = host->waitForSession(100);
            (void)session;
        }
        classes.record()->setHalfHook(nullptr);
        host.reset();
        std::lock_guard<std::mutex> lock(threadsMutex);
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* removed = nullptr;
            server->unregisterClass(DisplayClient::kServerClassName, removed);
        }
    }
    return 0;
}

// A key press from the SDL event to its flushed request on the in-memory
// channel, against writing the same request on the channel directly (lock,
// header, arguments, flush, unlock).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "DisplayPeers.h"
#include "InputTranslatorSDL.h"
#include "InputWindowAccess.h"

namespace {

// Times one key press going through the translator against the same request written by hand. Both
// benchmarks share a fixture that selects SDL's dummy video driver before SDL_Init, which is when
// SDL reads the variable, then initialises the peers and discards what that sent to the host. One
// prepared F1 event is reused for every press, and each iteration takes the host-bound bytes with
// the timer paused, so they don't pile up.
struct Fixture {
    Fixture() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_Init(SDL_INIT_VIDEO);
        peers.initialise();
        peers.pair().toHost().take();
        press.type = SDL_KEYDOWN;
        press.key.keysym.scancode = SDL_SCANCODE_F1;
        press.key.keysym.sym = SDLK_F1;
    }
    zvtest::DisplayPeers peers{11, false};
    InputWindowAccess windows;
    InputTranslatorSDL translator{&windows};
    SDL_Event press{};
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_KeyPressTranslated(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.translator.handleKeyboardEvent(f.press);
        state.PauseTiming();
        f.peers.pair().toHost().take();
        state.ResumeTiming();
    }
}

void BM_KeyRequestWrittenDirectly(benchmark::State& state) {
    Fixture& f = fixture();
    CS_Channel& c = f.peers.pair().client();
    CS_RCPtr<CS_ComponentNode*> target(f.peers.client());
    // The target and its tag are looked up once, outside the loop, so the timed part is the
    // writing alone, bracketed by startWriting and endWriting.
    const int32_t tag = static_cast<int32_t>(f.peers.client()->getSenderTag());
    for (auto _ : state) {
        c.startWriting(1000);
        c.writeComponent(target, -1);
        c.writeInt(0x3B70);
        c.writeByte(0);
        c.writeInt(10);
        c.writeInt(tag);
        c.flush();
        c.endWriting();
        state.PauseTiming();
        f.peers.pair().toHost().take();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_KeyPressTranslated);
BENCHMARK(BM_KeyRequestWrittenDirectly);

}  // namespace

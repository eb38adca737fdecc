// The two window presenters against the SDL calls they are made of, on a
// 1920 x 1080 dirty region, under SDL's dummy video driver:
// - the texture presenter against SDL_UpdateTexture plus SDL_RenderCopy of
//   the same rectangle (same software renderer);
// - the window-surface path against SDL_BlitSurface of the same rectangle.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "RendererStandIns.h"
#include "TexturePresenterSDL.h"
#include "WindowMAC.h"
#include "gfxBackingStoreMAC.h"

namespace {

// Measures how fast a full window of pixels reaches SDL by two routes, each next to the raw SDL
// calls for the same rectangle. Every benchmark builds its own Scene, so SDL is started and shut
// down once per run and no window or renderer is shared. All four report 1920 * 1080 * 4 = 8294400
// bytes per iteration.
constexpr int kWidth = 1920, kHeight = 1080, kSession = 91;

struct Scene {
    Scene() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
        session = std::make_unique<TestRenderSession>(kSession, 0, 0, kWidth, kHeight);
        store.create(kWidth, kHeight, kSession, true);
        // Opaque pixels with scattered colours: the unsigned product wraps modulo 2^32 and the OR
        // forces the top byte to 0xFF. Pixel 0 is 0xFF000000 and pixel 1 is 0xFF3779B1.
        for (int i = 0; i < kWidth * kHeight; ++i)
            store.getPixels()[i] = 0xFF000000u | uint32_t(i * 2654435761u);
        window = std::make_unique<WindowMAC>();
        window->setSession(kSession);
        window->create(1, nullptr, nullptr, 0x4, 0);
        window->setBounds(0, 0, kWidth, kHeight);
    }
    // The window has to go before SDL_Quit, so it is reset here by hand; members are otherwise
    // destroyed after this body has run.
    ~Scene() {
        window.reset();
        session.reset();
        SDL_Quit();
    }
    std::unique_ptr<TestRenderSession> session;
    gfxBackingStoreMAC store;
    std::unique_ptr<WindowMAC> window;
};

void BM_TexturePresenter(benchmark::State& state) {
    Scene scene;
    // Declared after the scene, so it is destroyed while the window and SDL still exist.
    TexturePresenterSDL presenter(scene.window->getSDLWindow(), SDL_RENDERER_SOFTWARE);
    for (auto _ : state) {
        // Marks the whole window dirty again before each present, so every iteration has the full
        // region to copy.
        scene.window->invalidate(0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(presenter.present(scene.store));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_TexturePresenter)->Unit(benchmark::kMillisecond);

void BM_TextureBaseline(benchmark::State& state) {
    Scene scene;
    SDL_Renderer* renderer = SDL_CreateRenderer(scene.window->getSDLWindow(), -1, SDL_RENDERER_SOFTWARE);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    const SDL_Rect all{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        SDL_UpdateTexture(texture, &all, scene.store.getPixels(), kWidth * 4);
        SDL_RenderCopy(renderer, texture, &all, nullptr);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
    // The texture goes first, because destroying a renderer also frees the textures that belong to
    // it.
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
}
BENCHMARK(BM_TextureBaseline)->Unit(benchmark::kMillisecond);

void BM_WindowSurfacePath(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) scene.store.drawWindowImage(scene.window->getSDLWindow(), 0, 0, kWidth, kHeight);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_WindowSurfacePath)->Unit(benchmark::kMillisecond);

void BM_WindowSurfaceBaseline(benchmark::State& state) {
    Scene scene;
    // This surface borrows the store's pixels without copying them, so the scene must outlive it
    // and SDL_FreeSurface leaves them alone. The window surface below belongs to the window and is
    // not freed here.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(scene.store.getPixels(), kWidth, kHeight, 32,
                                                             kWidth * 4, SDL_PIXELFORMAT_ABGR8888);
    SDL_Surface* target = SDL_GetWindowSurface(scene.window->getSDLWindow());
    SDL_Rect all{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        // SDL_BlitSurface writes the clipped rectangle back into dst, so each pass starts from a
        // fresh copy.
        SDL_Rect dst = all;
        SDL_BlitSurface(source, &all, target, &dst);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
    SDL_FreeSurface(source);
}
BENCHMARK(BM_WindowSurfaceBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

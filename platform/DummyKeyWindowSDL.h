#pragma once

#include <cstdint>

struct SDL_Window;

// An invisible window of a seamless session that holds the keyboard when the
// host window that had it goes away, so the keyboard stays with the program.
// Made and destroyed on the main thread; one per session.
class DummyKeyWindowSDL {
public:
    explicit DummyKeyWindowSDL(int32_t sessionId);
    ~DummyKeyWindowSDL();
    DummyKeyWindowSDL(const DummyKeyWindowSDL&) = delete;
    DummyKeyWindowSDL& operator=(const DummyKeyWindowSDL&) = delete;

    // Takes the keyboard focus.
    void makeKey();
    SDL_Window* getSDLWindow() const { return m_window; }

    // The session's dummy window, or null.
    static DummyKeyWindowSDL* find(int32_t sessionId);
    // When window holds the keyboard, the session's dummy window takes it.
    static void handOverKeyWindow(int32_t sessionId, SDL_Window* window);

private:
    const int32_t m_sessionId;
    SDL_Window* m_window = nullptr;  // owned
};

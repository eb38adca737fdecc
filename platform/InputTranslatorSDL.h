#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DisplayTypes.h"
#include "KeyboardTranslationState.h"
#include "MainLoopHandlers.h"

class DisplayClient;
class InputWindowAccess;
class SessionDisplayState;

// Turns local SDL keyboard, text, mouse and window events into the key, mouse
// and window-command requests of the current session's display component.
// Main thread only; every entry does nothing without a current session.
class InputTranslatorSDL : public InputHandler {
public:
    // The private window event by which the window code marks an operation.
    static constexpr uint8_t kOperationWindowEvent = 55;

    // The process's translator (the main loop's input handler).
    static InputTranslatorSDL& instance();

    // Null windows: SDL's answers only. The access is not owned.
    explicit InputTranslatorSDL(InputWindowAccess* windows = nullptr);
    ~InputTranslatorSDL() override;
    InputTranslatorSDL(const InputTranslatorSDL&) = delete;
    InputTranslatorSDL& operator=(const InputTranslatorSDL&) = delete;

    void setWindowAccess(InputWindowAccess* windows);

    void resetKeyboardState() override;
    void handleKeyboardEvent(const SDL_Event& event) override;
    void handleMouseEvent(const SDL_Event& event) override;
    void handleWindowEvent(const SDL_Event& event) override;
    void handleOperationMarkerEvent(int32_t code) override;

    // Restarts SDL's text input and forgets the composition.
    void resetTextInput();
    // Tells the host the local Caps Lock state when it was told otherwise.
    void syncCapsLock();
    void repaintWindow(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t sdlWindowId);

    const KeyboardTranslationState& state() const { return m_state; }

private:
    struct Target {
        SessionDisplayState* state = nullptr;
        DisplayClient* client = nullptr;
    };
    // The current session's state and component; false when there is none.
    bool current(Target& target) const;
    int32_t stamp(const Target& target) const;
    void sendKey(const Target& t, int32_t code, uint8_t flags, bool flush);
    void sendPair(const Target& t, int32_t code, uint8_t pressFlags, bool flushRelease);
    void sendCapsLockPair(const Target& t);

    void keyEvent(const Target& t, const SDL_Event& event);
    void textInput(const Target& t, const char* text);
    void handleTextInput(const Target& t, const std::u32string& text);
    void syncModifierKeys(const Target& t, int32_t scancode, uint32_t modifiers);
    void trackModifierKey(const Target& t, int32_t key, bool pressed);
    void mouseAt(const Target& t, const SDL_Event& event, int32_t& x, int32_t& y) const;

    KeyboardTranslationState m_state;
    InputWindowAccess* m_windows;  // not owned
    std::unique_ptr<InputWindowAccess> m_sdlOnly;
};

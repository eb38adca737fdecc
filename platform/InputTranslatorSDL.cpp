/*
 * Turns SDL keyboard, text, mouse and window events into messages for the current session's host.
 * Each event handler resolves the session through current and does nothing without one. Key events
 * first reconcile Caps Lock and modifiers, then send a virtual key; typed and composed text is
 * compared with the last composition, and only the difference is sent. m_state holds composition
 * and Shift state between events, while the session's display state keeps the tracked modifiers,
 * the mouse position and the operation marker.
 */
#include "InputTranslatorSDL.h"

#include <SDL.h>

#include <vector>

#include "CapsLockRepair.h"
#include "DisplayClient.h"
#include "DisplayClock.h"
#include "DisplaySessionAccess.h"
#include "DisplayStateRegistry.h"
#include "InputWindowAccess.h"
#include "KeyTranslation.h"
#include "SessionDisplayState.h"
#include "TextConverters.h"

namespace {

constexpr int32_t kRestore = 0xFFF9;
constexpr int32_t kDeactivate = 0xFFF8;
constexpr int32_t kActivate = 0xFFF7;
constexpr int32_t kActivated = 0xFFFF;

// AltGr reaches SDL as the mode key; the host knows it as right Alt.
uint32_t effectiveModifiers(uint16_t mod) {
    uint32_t word = mod;
    if (word & KeyTranslation::kAltGr) word |= KeyTranslation::kRightAlt;
    return word;
}

bool isExtendedKey(SDL_Keycode key) {
    if (key >= SDLK_INSERT && key <= SDLK_UP && key != 0x4000004C) return true;
    return key == SDLK_KP_DIVIDE || key == SDLK_KP_ENTER || key == SDLK_DELETE;
}

std::u32string decode(const char* text) {
    const size_t n = utf8ToUtf32(text, nullptr);
    std::vector<wchar_t> wide(n + 1, 0);
    utf8ToUtf32(text, wide.data());
    std::u32string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(wide[i]));
    return out;
}

bool isMinimisedLocally(SDL_Window* window) {
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

}  // namespace

InputTranslatorSDL& InputTranslatorSDL::instance() {
    static InputTranslatorSDL translator;
    return translator;
}

InputTranslatorSDL::InputTranslatorSDL(InputWindowAccess* windows)
    : m_windows(windows), m_sdlOnly(new InputWindowAccess()) {
    // m_windows is never null: without an access object the SDL-only one owned here stands in.
    if (m_windows == nullptr) m_windows = m_sdlOnly.get();
}

InputTranslatorSDL::~InputTranslatorSDL() = default;

void InputTranslatorSDL::setWindowAccess(InputWindowAccess* windows) {
    // The caller's object is not owned here, so it must stay alive until another one, or null, is
    // set.
    m_windows = windows != nullptr ? windows : m_sdlOnly.get();
}

bool InputTranslatorSDL::current(Target& target) const {
    const int32_t session = currentSessionId.load();
    if (session == 0 || !DisplayStateRegistry::exists()) return false;
    target.state = DisplayStateRegistry::getInstance().findState(session);
    if (target.state == nullptr) return false;
    // The client may be null although true is returned, so the senders test it before each use.
    target.client = target.state->getDisplayComponent();
    return true;
}

int32_t InputTranslatorSDL::stamp(const Target& t) const {
    // The result is right modulo 2^32, so it survives a clock wrap: a clock of 5 with a base of
    // 0xFFFFFFFB gives 10.
    return static_cast<int32_t>(static_cast<uint32_t>(DisplayClock::now()) -
                                t.state->getInputTimeBase(t.client));
}

void InputTranslatorSDL::sendKey(const Target& t, int32_t code, uint8_t flags, bool flush) {
    if (t.client != nullptr) t.client->sendKeyEvent(code, flags, stamp(t), flush);
}

void InputTranslatorSDL::sendPair(const Target& t, int32_t code, uint8_t pressFlags, bool flushRelease) {
    // Only the release carries the caller's flush flag; the press before it is never flushed on
    // its own.
    sendKey(t, code, pressFlags, false);
    sendKey(t, code, static_cast<uint8_t>(pressFlags | KeyTranslation::kRelease), flushRelease);
}

void InputTranslatorSDL::sendCapsLockPair(const Target& t) {
    sendPair(t, KeyTranslation::kCapsLockKey, 0, false);
}

void InputTranslatorSDL::resetKeyboardState() {
    m_state.leftShiftDown = false;
    m_state.rightShiftDown = false;
}

// --- keys and text ---------------------------------------------------------------------------

void InputTranslatorSDL::handleKeyboardEvent(const SDL_Event& event) {
    Target t;
    if (!current(t)) return;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            keyEvent(t, event);
            return;
        case SDL_TEXTEDITING:
            m_state.composing = true;
            handleTextInput(t, decode(event.edit.text));
            return;
        case SDL_TEXTINPUT:
            textInput(t, event.text.text);
            return;
        default:
            return;
    }
}

void InputTranslatorSDL::keyEvent(const Target& t, const SDL_Event& event) {
    const bool pressed = event.type == SDL_KEYDOWN;
    int32_t scancode = event.key.keysym.scancode;
    SDL_Keycode key = event.key.keysym.sym;
    if (key == SDLK_MODE || scancode == SDL_SCANCODE_MODE) {
        scancode = SDL_SCANCODE_RALT;
        key = SDLK_RALT;
    }
    const uint32_t modifiers = effectiveModifiers(event.key.keysym.mod);
    const SDL_Keymod local = SDL_GetModState();

    if (key == SDLK_CAPSLOCK) {
        const bool on = (local & KMOD_CAPS) != 0;
        // Only a change is sent. Switching the lock on sends a pair at the press and records it;
        // the release then finds the same state and sends nothing.
        if (on != capsLockSent.load()) {
            sendCapsLockPair(t);
            capsLockSent = on;
        }
        return;
    }
    if (scancode == SDL_SCANCODE_RSHIFT) m_state.rightShiftDown = pressed;
    if (scancode == SDL_SCANCODE_LSHIFT) m_state.leftShiftDown = pressed;

    // A Shift that is down with no Shift key down stands for Caps Lock.
    const bool shiftFlag = (local & KMOD_SHIFT) != 0;
    bool leftDown = false;
    bool rightDown = false;
    m_windows->shiftKeysDown(leftDown, rightDown);
    const bool anyShiftKey = m_state.leftShiftDown || m_state.rightShiftDown || leftDown || rightDown;
    // The event that reveals the change is used up: the method returns once the Caps Lock pair is
    // sent.
    if (shiftFlag && !anyShiftKey && !capsLockSent.load()) {
        sendCapsLockPair(t);
        capsLockSent = true;
        return;
    }
    // The reverse case: neither Shift nor Caps Lock is on any more, yet the host was last told
    // that the lock is on.
    if (!shiftFlag && (modifiers & KeyTranslation::kCapsLock) == 0 && capsLockSent.load()) {
        sendCapsLockPair(t);
        capsLockSent = false;
        return;
    }
    if (m_state.composing) {
        // While a composition is open these keys belong to it; its changes reach the host through
        // handleTextInput, so a press or release sent here would act twice.
        switch (scancode) {
            case 40:
            case 42:
            case 79:
            case 80:
            case 81:
            case 82:
            case 88:
                return;
            default:
                break;
        }
    }
    // Done before the key is sent, so that the host does not apply a modifier that is no longer
    // held.
    syncModifierKeys(t, scancode, modifiers);

    uint8_t flags = pressed ? 0 : KeyTranslation::kRelease;
    bool keypad = false;
    int32_t code = KeyTranslation::scancodeToVirtualKey(m_state, scancode, modifiers, flags, keypad);
    if (code != 0) {
        if (keypad) {
            m_state.keypadKeyDown = pressed;
            // Without Num Lock the keypad gives no text: send its navigation key now.
            const int32_t navigation = (modifiers & KeyTranslation::kNumLock) == 0
                                           ? KeyTranslation::keypadNavigationKey(scancode)
                                           : 0;
            if (navigation != 0) {
                sendKey(t, navigation, flags, true);
                return;
            }
            // Keypad keys that give text are left to SDL_TEXTINPUT; sending them here as well
            // would type them twice. Enter gives none and goes on.
            if (scancode != SDL_SCANCODE_KP_ENTER) return;
        }
        if (isExtendedKey(key)) flags |= KeyTranslation::kExtended;
        sendKey(t, code, flags, true);
    }
    if (!pressed) {
        // These keys can move the host's caret or leave the field, so the next text must not be
        // compared with the old composition.
        switch (key) {
            case SDLK_TAB:
            case SDLK_RETURN:
            case SDLK_ESCAPE:
            case SDLK_HOME:
            case SDLK_LEFT:
            case SDLK_UP:
                resetTextInput();
                break;
            default:
                break;
        }
    }
    // Comes last: syncModifierKeys skips the modifier key the event is about and leaves it to this
    // call.
    trackModifierKey(t, key, pressed);
}

void InputTranslatorSDL::syncModifierKeys(const Target& t, int32_t scancode, uint32_t modifiers) {
    using K = KeyTranslation;
    SessionDisplayState& s = *t.state;
    const uint32_t tracked = s.getTrackedModifiers();
    // 0x3C3 is the sum of the six tracked bits 1, 2, 64, 128, 256 and 512; Command has no bit of
    // its own and counts as Control.
    if (tracked == (modifiers & 0x3C3)) return;
    auto release = [&](int32_t code, uint8_t flags, uint32_t bit) {
        sendKey(t, code, flags, true);
        s.removeTrackedModifiers(bit);
    };
    // With 64 tracked, a letter key arriving without left Control or left Command in its modifiers
    // sends kControlKey and clears the bit, so it is sent once.
    if (scancode != SDL_SCANCODE_LCTRL && scancode != SDL_SCANCODE_LGUI && (tracked & 64) &&
        (modifiers & (K::kLeftCtrl | K::kLeftCommand)) == 0)
        release(K::kControlKey, 2, 64);
    if (scancode != SDL_SCANCODE_RCTRL && scancode != SDL_SCANCODE_RGUI && (tracked & 128) &&
        (modifiers & (K::kRightCtrl | K::kRightCommand)) == 0)
        release(K::kControlKey, 3, 128);
    if (scancode != SDL_SCANCODE_LALT && ((tracked & 256) != 0) != ((modifiers & K::kLeftAlt) != 0))
        release(0x3812, 2, 256);
    if (scancode != SDL_SCANCODE_RALT && ((tracked & 512) != 0) != ((modifiers & K::kRightAlt) != 0))
        release(0x3812, 3, 512);
    if (scancode != SDL_SCANCODE_LSHIFT && ((tracked & 1) != 0) != ((modifiers & K::kLeftShift) != 0))
        release(0x2A10, 2, 1);
    if (scancode != SDL_SCANCODE_RSHIFT && ((tracked & 2) != 0) != ((modifiers & K::kRightShift) != 0))
        release(0x3610, 2, 2);
}

void InputTranslatorSDL::trackModifierKey(const Target& t, int32_t key, bool pressed) {
    // Indexed by the distance from SDLK_LCTRL, in SDL's key order: SDLK_LGUI is 3 further on and
    // gives 64, the same bit as left Control. The range test below keeps the index within 0 to 7.
    static const uint32_t bits[8] = {64, 1, 256, 64, 128, 2, 512, 128};
    if (key < SDLK_LCTRL || key > SDLK_RGUI) return;
    const uint32_t bit = bits[key - SDLK_LCTRL];
    if (pressed)
        t.state->addTrackedModifiers(bit);
    else
        t.state->removeTrackedModifiers(bit);
}

void InputTranslatorSDL::textInput(const Target& t, const char* text) {
    const std::u32string typed = decode(text);
    const uint32_t tracked = t.state->getTrackedModifiers();
    const int32_t plain = typed.size() == 1 ? KeyTranslation::modifiedCharacter(typed[0]) : 0;
    // With a command key tracked the character goes as a key press, so that the host can apply the
    // held modifier to it, and not as text.
    if (plain != 0 && (tracked & KeyTranslation::kCommandKeys) != 0) {
        sendPair(t, plain, 0, true);
    } else {
        // Alt with a character is AltGr on the host: Control and Alt.
        const bool alt = (tracked & 0x300) != 0;
        if (alt) sendKey(t, KeyTranslation::kControlKey, 0, true);
        // While inputSourceKeyPressed is set one space is swallowed; clearing the flag lets the
        // next space through.
        if (m_state.inputSourceKeyPressed && typed == U" ")
            m_state.inputSourceKeyPressed = false;
        else
            handleTextInput(t, typed);
        if (alt) sendKey(t, KeyTranslation::kControlKey, KeyTranslation::kRelease, true);
    }
    // Without this the second of two equal letters would match the stored composition and be
    // dropped as unchanged.
    resetTextInput();
}

void InputTranslatorSDL::handleTextInput(const Target& t, const std::u32string& text) {
    if (text == m_state.composition) return;
    const KeyTranslation::Change change = KeyTranslation::compare(m_state.composition, text);
    // compare splits the change into a kept part and a deleted count. With kept 1 and deleted 1, a
    // new text of two characters sends one Backspace and then only text[1].
    for (size_t i = 0; i < change.deleted; ++i) sendPair(t, KeyTranslation::kBackspaceCode, 0, true);
    m_state.backspaceAbsorbed = change.deleted == 1 && change.kept == text.size();
    const int32_t mode = DisplaySessionAccess::get().getKeyboardMode(t.state->getSessionId());
    for (size_t i = change.kept; i < text.size(); ++i) {
        int32_t code = 0;
        // A character without a virtual key goes as a Unicode pair, its code point shifted up by 8
        // bits: U+00E9 becomes 0xE900.
        if (KeyTranslation::characterToVirtualKey(m_state, text[i], code, (mode & 1) != 0, (mode & 2) != 0,
                                                  (mode & 8) != 0))
            sendPair(t, code, 0, true);
        else
            sendPair(t, static_cast<int32_t>(static_cast<uint32_t>(text[i]) << 8), KeyTranslation::kUnicode,
                     true);
    }
    m_state.composition = text;
}

void InputTranslatorSDL::resetTextInput() {
    // With a null buffer SDL only counts the waiting text events. While some are queued text input
    // is not restarted, as that could disturb a composition still arriving; the stored state is
    // cleared either way.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_TEXTEDITING, SDL_TEXTINPUT) <= 0) {
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
    m_state.composition.clear();
    m_state.composing = false;
    m_state.backspaceAbsorbed = false;
}

void InputTranslatorSDL::syncCapsLock() {
    Target t;
    if (!current(t)) return;
    const bool on = (SDL_GetModState() & KMOD_CAPS) != 0;
    if (on != capsLockSent.load()) {
        sendCapsLockPair(t);
        capsLockSent = on;
    }
}

// --- mouse -----------------------------------------------------------------------------------

void InputTranslatorSDL::mouseAt(const Target& t, const SDL_Event& event, int32_t& x, int32_t& y) const {
    if (event.type == SDL_MOUSEMOTION) {
        x = event.motion.x;
        y = event.motion.y;
    } else {
        x = event.button.x;
        y = event.button.y;
    }
    // A seamless session's windows lie on the desktop itself, so window coordinates are replaced
    // with global ones.
    if (DisplaySessionAccess::get().isSeamless(t.state->getSessionId())) SDL_GetGlobalMouseState(&x, &y);
}

void InputTranslatorSDL::handleMouseEvent(const SDL_Event& event) {
    Target t;
    if (!current(t)) return;
    int32_t x = 0;
    int32_t y = 0;
    switch (event.type) {
        case SDL_MOUSEMOTION:
            mouseAt(t, event, x, y);
            if (t.client != nullptr) t.client->sendMouseEvent(x, y, 1, stamp(t));
            t.state->setLastMousePosition(x, y);
            return;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // A click may move the host's caret, so text typed after it starts a fresh
            // composition.
            resetTextInput();
            mouseAt(t, event, x, y);
            const DisplayPoint last = t.state->getLastMousePosition();
            // A button message must act at the right place, so a position not yet reported is sent
            // as a move first.
            if (last.x != x || last.y != y) {
                if (t.client != nullptr) t.client->sendMouseEvent(x, y, 1, stamp(t));
                t.state->setLastMousePosition(x, y);
            }
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            int32_t flags = 0;
            if (event.button.button == SDL_BUTTON_RIGHT)
                flags = down ? 8 : 16;
            else if (event.button.button == SDL_BUTTON_MIDDLE)
                flags = down ? 32 : 64;
            else if (event.button.button == SDL_BUTTON_LEFT)
                flags = down ? 2 : 4;
            if (flags != 0 && t.client != nullptr) t.client->sendMouseEvent(x, y, flags, stamp(t));
            return;
        }
        case SDL_MOUSEWHEEL: {
            // The amount fills the upper 16 bits: one step up gives 120 and 0x00780800, one step
            // down gives -120 and 0xFF880800.
            const uint32_t amount = static_cast<uint32_t>(static_cast<int64_t>(event.wheel.y) * 120);
            const int32_t flags = static_cast<int32_t>(0x800u | (amount << 16));
            if (t.client != nullptr) t.client->sendMouseEvent(0, 0, flags, stamp(t));
            return;
        }
        default:
            return;
    }
}

// --- windows ---------------------------------------------------------------------------------

void InputTranslatorSDL::handleWindowEvent(const SDL_Event& event) {
    Target t;
    if (!current(t) || event.type != SDL_WINDOWEVENT) return;
    const uint32_t id = event.window.windowID;
    const bool seamless = DisplaySessionAccess::get().isSeamless(t.state->getSessionId());
    // While an operation is marked, restore and focus events do not send commands, as the
    // program's own window changes can cause them.
    const bool busy = t.state->getOperationInProgress() != 0;
    InputWindowAccess::WindowInfo info;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED: {
            SDL_Window* window = SDL_GetWindowFromID(id);
            // A queued event can outlive its window.
            if (window == nullptr) return;
            // findWindow must come before the info tests, since it fills info.
            if (event.window.event == SDL_WINDOWEVENT_SHOWN && !isMinimisedLocally(window) &&
                m_windows->findWindow(id, info) && info.minimisedByHost && t.client != nullptr)
                t.client->sendWindowCommand(info.hostId, kRestore, 0);
            if (t.state->getBackingStore() != nullptr) m_windows->windowEvent(id, event);
            return;
        }
        case SDL_WINDOWEVENT_RESTORED: {
            if (busy || !seamless) return;
            SDL_Window* window = SDL_GetWindowFromID(id);
            if (window != nullptr && !isMinimisedLocally(window) && m_windows->findWindow(id, info) &&
                info.minimisedByHost && info.hostId != 0 && t.client != nullptr)
                t.client->sendWindowCommand(info.hostId, kRestore, 0);
            return;
        }
        case kOperationWindowEvent:
            // The step through uint32_t prevents sign extension: -1 becomes 0xFFFFFFFF and not a
            // 64-bit value of all ones.
            t.state->setOperationInProgress(
                static_cast<uintptr_t>(static_cast<uint32_t>(event.window.data1)));
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST: {
            if (!seamless) return;
            SDL_CaptureMouse(SDL_FALSE);
            if (busy || !m_windows->findWindow(id, info)) return;
            // When another of the program's windows has the focus, the host hears nothing; the
            // flag then tells FOCUS_GAINED that the focus only moved inside the program.
            m_state.focusStayedLocal = m_windows->anyWindowHasKeyboardFocus();
            if (!m_state.focusStayedLocal && info.hostId != 0 && t.client != nullptr)
                t.client->sendWindowCommand(info.hostId, kDeactivate, 0);
            return;
        }
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (seamless) SDL_CaptureMouse(SDL_TRUE);
            if (busy) return;
            if (seamless && m_windows->findWindow(id, info)) {
                // Activation is sent only when the focus came from outside the program; otherwise
                // restoreFocus handles the window.
                if (info.hostId != 0 && !m_state.focusStayedLocal && t.client != nullptr) {
                    t.client->sendWindowCommand(info.hostId, kActivate, 0);
                    t.client->sendWindowCommand(info.hostId, kActivated, 0);
                }
                if (m_state.focusStayedLocal) m_windows->restoreFocus(id);
                m_state.focusStayedLocal = false;
            }
            // SDL may have missed Caps Lock's release while another program had the keyboard.
            repairCapsLockNow();
            // Must follow the repair, because it compares SDL's modifier state with what the host
            // was last told.
            syncCapsLock();
            return;
        default:
            return;
    }
}

void InputTranslatorSDL::handleOperationMarkerEvent(int32_t code) {
    Target t;
    if (!current(t)) return;
    if (code == 1 || code == 0) t.state->setOperationInProgress(static_cast<uintptr_t>(code));
}

void InputTranslatorSDL::repaintWindow(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                       uint32_t sdlWindowId) {
    Target t;
    // A window destroyed since the request was made is skipped without an error.
    if (!current(t) || SDL_GetWindowFromID(sdlWindowId) == nullptr) return;
    if (t.state->getBackingStore() == nullptr) return;
    m_windows->repaint(sdlWindowId, DisplayRect{left, top, right, bottom});
}

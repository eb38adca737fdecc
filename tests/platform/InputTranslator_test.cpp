// Local SDL input to the display component's key, mouse and window requests,
// checked as the bytes that reach the host's side of an in-memory channel.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DialogFonts.h"
#include "DialogWindow.h"
#include "DisplayInformationSDL.h"
#include "DisplayPeers.h"
#include "DisplayStateRegistry.h"
#include "InputTranslatorSDL.h"
#include "InputWindowAccess.h"
#include "MainLoop.h"
#include "SessionDisplayState.h"

using namespace zvtest;

namespace {

// Drives the input translator with hand-built SDL events on SDL's dummy video driver and compares
// the hex of what reaches the host end of the channel with requests the tests encode themselves.
// The fixture sets up the peers, the clock, the modifier state and a translator that asks a fake
// window list about windows and focus. A test sets the local state, hands over an event, then
// takes the sent bytes, so a later check sees only what came since. The Caps Lock flag, the
// current session id and the session's state live outside the translator, so tests reset or
// restore them. Many steps build on the one before and cannot be reordered.
typedef std::vector<uint8_t> Bytes;

// The clock is set to this value before the peers start, and key and mouse requests are expected
// to carry it as their time.
constexpr int32_t kNow = 10;

// Takes its first argument by value, so the caller's copy stays as it was and calls can be nested
// to append several parts.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Windows known to the program, with a switch for who holds the keyboard.
class FakeWindows : public InputWindowAccess {
public:
    uint32_t sdlId = 0;
    // 7 is the host's window id. Window requests are expected to carry it, not SDL's own id.
    WindowInfo info{true, 7, false};
    bool otherWindowHasFocus = false;
    bool leftShift = false;
    // Log of the calls that reach the fake, in order. Tests compare it whole, so an extra call
    // fails as well as a missing one.
    std::vector<std::string> calls;

    // Knows a single window. For another id it returns false and leaves the output untouched,
    // which is how the tests play an unknown window.
    bool findWindow(uint32_t id, WindowInfo& out) override {
        if (id != sdlId) return false;
        out = info;
        return true;
    }
    void restoreFocus(uint32_t) override { calls.push_back("restoreFocus"); }
    void windowEvent(uint32_t, const SDL_Event& e) override {
        calls.push_back("windowEvent " + std::to_string(e.window.event));
    }
    void repaint(uint32_t, const DisplayRect& r) override {
        calls.push_back("repaint " + std::to_string(r.left) + " " + std::to_string(r.bottom));
    }
    bool anyWindowHasKeyboardFocus() override { return otherWindowHasFocus; }
    void shiftKeysDown(bool& left, bool& right) override {
        left = leftShift;
        right = false;
    }
};

class InputTranslation : public ::testing::Test {
protected:
    // The driver has to be chosen before SDL_Init, which reads the variable when video starts. The
    // 1 replaces a value already in the environment, so a real display is not used by accident.
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        // Fonts are closed while SDL is still running, so this stays ahead of SDL_Quit.
        DialogFonts::closeAll();
        SDL_Quit();
    }

    void SetUp() override {
        DisplayTestEnvironment::setNow(kNow);
        peers.initialise();
        // The sender tag is read from the client, so it can be built only after the peers are
        // initialised. It ends key and mouse requests; window requests go without it.
        tag = DisplayWire().i(static_cast<int32_t>(peers.client()->getSenderTag())).encode();
        // This flag is global and would otherwise carry over the Caps Lock state of the test
        // before, adding a Caps Lock pair to the first flush.
        capsLockSent = false;
        SDL_SetModState(KMOD_NONE);
        translator.resetKeyboardState();
    }
    void TearDown() override { SDL_SetModState(KMOD_NONE); }

    // Session 5 must have a state when this is called, because the lookup's result is dereferenced
    // directly. A fresh lookup each time avoids keeping a pointer between tests.
    SessionDisplayState& state() { return *DisplayStateRegistry::getInstance().findState(5); }

    // Builds an expected key request: header for id -1, code, one flag byte, the time, then the
    // sender tag.
    Bytes key(int32_t code, uint8_t flags) {
        return cat(cat(peers.header(-1), DisplayWire().i(code).byte(flags).i(kNow).encode()), tag);
    }
    Bytes mouse(int32_t x, int32_t y, int32_t flags) {
        return cat(cat(peers.header(1), DisplayWire().i(x).i(y).i(flags).i(kNow).encode()), tag);
    }
    // Unlike key and mouse requests, a window request has a closing 0 and neither time nor tag.
    Bytes window(int32_t id, int32_t command) {
        return cat(peers.header(2), DisplayWire().i(id).i(command).i(0).encode());
    }
    // Takes the bytes out of the channel, so a second call returns only what was sent in between.
    // Calling it also serves to discard output.
    std::string sent() { return toHex(peers.pair().toHost().take()); }
    // Joins the requests into one byte string. Order and stray bytes therefore count, and an empty
    // list stands for nothing sent.
    std::string expect(const std::vector<Bytes>& requests) {
        Bytes all;
        for (const Bytes& b : requests) all = cat(all, b);
        return toHex(all);
    }

    DisplayPeers peers;
    Bytes tag;
    FakeWindows windows;
    // Declared after windows, whose address it is given: members are destroyed in reverse order,
    // so the translator goes first.
    InputTranslatorSDL translator{&windows};
};

// The modifiers stored here are those the event itself reports. SDL's current modifier state is
// separate and is set by the test.
SDL_Event keyEvent(bool down, int scancode, SDL_Keycode sym, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

// Editing and committed text sit in different members of the event union, so the type decides
// which one is filled. SDL_strlcpy cuts text that is too long for the fixed buffer and still
// terminates it.
SDL_Event textEvent(bool editing, const char* text) {
    SDL_Event e{};
    if (editing) {
        e.type = SDL_TEXTEDITING;
        SDL_strlcpy(e.edit.text, text, sizeof(e.edit.text));
    } else {
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, text, sizeof(e.text.text));
    }
    return e;
}

// One event, the local modifier state while it is handled, and the key
// requests (code, flags) that reach the host by its end.
struct KeyStep {
    SDL_Event event;
    uint16_t local;
    // As the cases show, flag 2 marks a release, 1 an extended key and 4 a Unicode character, and
    // they add up: 3 is an extended release, 6 a Unicode release. Unicode codes have the character
    // in the high byte, so "1" (0x31) becomes 0x3100 and e acute (U+00E9) becomes 0xE900.
    std::vector<std::pair<int32_t, uint8_t>> flushed;
};

struct KeyCase {
    const char* name;
    // The cases use 0 for text sent as Unicode, 1 for letters sent as keys and 2 for digits sent
    // as keys. In mode 1 the text "a" gives 0x1E41, while "1" still gives 0x3100 with flag 4.
    int32_t keyboardMode;
    // What the fake answers for the left Shift key, apart from the modifiers in the event. The two
    // Shift cases differ in this: when false, a reported Shift is taken as Caps Lock and adds the
    // pair 0x3A14; when true, it does not.
    bool shiftKeyHeld;
    std::vector<KeyStep> steps;
};

SDL_Event down(int sc, SDL_Keycode sym, uint16_t mod = 0) { return keyEvent(true, sc, sym, mod); }
SDL_Event up(int sc, SDL_Keycode sym, uint16_t mod = 0) { return keyEvent(false, sc, sym, mod); }
SDL_Event text(const char* t) { return textEvent(false, t); }
SDL_Event edit(const char* t) { return textEvent(true, t); }

TEST_F(InputTranslation, KeysAndTextBecomeKeyRequests) {
    const uint16_t caps = KMOD_CAPS;
    const uint16_t lctrl = KMOD_LCTRL;
    const uint16_t lalt = KMOD_LALT;
    const uint16_t lgui = KMOD_LGUI;
    const uint16_t num = KMOD_NUM;
    // Compositions are sent as differences. After "ab" has gone out as two keys, the edit to "ac"
    // sends one Backspace (8) and then c. The Backspace key events in between send nothing, and
    // neither does the commit of "ac", since the host already has that text. The "d" that follows
    // is sent in full, so the commit also ends the comparison with the old composition.
    const std::vector<KeyCase> cases = {
        {"Return",
         0,
         false,
         {{down(40, SDLK_RETURN), 0, {{0x1C0D, 0}}}, {up(40, SDLK_RETURN), 0, {{0x1C0D, 2}}}}},
        {"F1", 0, false, {{down(58, SDLK_F1), 0, {{0x3B70, 0}}}}},
        {"a letter without modifiers sends nothing from its key", 0, false, {{down(4, SDLK_a), 0, {}}}},
        {"Caps Lock on and off, each pair leaving with the next flushed request",
         0,
         false,
         {{down(57, SDLK_CAPSLOCK, caps), caps, {}},
          {up(57, SDLK_CAPSLOCK, caps), caps, {}},
          {down(58, SDLK_F1, caps), caps, {{0x3A14, 0}, {0x3A14, 2}, {0x3B70, 0}}},
          {down(57, SDLK_CAPSLOCK), 0, {}},
          {up(58, SDLK_F1), 0, {{0x3A14, 0}, {0x3A14, 2}, {0x3B70, 2}}}}},
        {"Ctrl+C",
         0,
         false,
         {{down(224, SDLK_LCTRL, lctrl), lctrl, {{0x1D11, 0}}},
          {down(6, SDLK_c, lctrl), lctrl, {{0x2E43, 0}}},
          {up(6, SDLK_c, lctrl), lctrl, {{0x2E43, 2}}}}},
        {"Command+C goes as Ctrl+C",
         0,
         false,
         {{down(227, SDLK_LGUI, lgui), lgui, {{0x1D11, 0}}}, {down(6, SDLK_c, lgui), lgui, {{0x2E43, 0}}}}},
        {"Ctrl with A, 1 and 0",
         0,
         false,
         {{down(224, SDLK_LCTRL, lctrl), lctrl, {{0x1D11, 0}}},
          {down(4, SDLK_a, lctrl), lctrl, {{0x1E41, 0}}},
          {down(30, SDLK_1, lctrl), lctrl, {{0x0231, 0}}},
          {down(39, SDLK_0, lctrl), lctrl, {{0x0B30, 0}}}}},
        {"releasing Ctrl elsewhere releases it on the host",
         0,
         false,
         {{down(224, SDLK_LCTRL, lctrl), lctrl, {{0x1D11, 0}}},
          {down(58, SDLK_F1), 0, {{0x1D11, 2}, {0x3B70, 0}}}}},
        {"right Ctrl is extended", 0, false, {{down(228, SDLK_RCTRL, KMOD_RCTRL), 0, {{0x1D11, 1}}}}},
        {"left Alt with Tab",
         0,
         false,
         {{down(226, SDLK_LALT, lalt), lalt, {{0x3812, 0}}},
          {down(43, SDLK_TAB, lalt), lalt, {{0x2919, 0}}}}},
        {"Tab with both Alt keys",
         0,
         false,
         {{down(43, SDLK_TAB, KMOD_LALT | KMOD_RALT), 0, {{0x3812, 2}, {0x3812, 3}, {0x0F09, 0}}}}},
        {"keypad 5 goes as its text",
         0,
         false,
         {{down(93, SDLK_KP_5, num), num, {}},
          {text("5"), num, {{0x4C65, 0}, {0x4C65, 2}}},
          {up(93, SDLK_KP_5, num), num, {}}}},
        {"keypad Enter is extended", 0, false, {{down(88, SDLK_KP_ENTER, num), num, {{0x1C0D, 1}}}}},
        {"keypad 7 with Num Lock off is Home",
         0,
         false,
         {{down(95, SDLK_KP_7), 0, {{0x4724, 0}}}, {up(95, SDLK_KP_7), 0, {{0x4724, 2}}}}},
        {"keypad point with Num Lock off is Delete",
         0,
         false,
         {{down(99, SDLK_KP_PERIOD), 0, {{0x532E, 0}}}}},
        {"arrows are extended", 0, false, {{down(80, SDLK_LEFT), 0, {{0x4B25, 1}}}}},
        {"a in keyboard mode 1",
         1,
         false,
         {{down(4, SDLK_a), 0, {}}, {text("a"), 0, {{0x1E41, 0}, {0x1E41, 2}}}}},
        {"1 in keyboard mode 1 goes as Unicode", 1, false, {{text("1"), 0, {{0x3100, 4}, {0x3100, 6}}}}},
        {"1 with the digits bit", 2, false, {{text("1"), 0, {{0x0231, 0}, {0x0231, 2}}}}},
        {"Ctrl with a character sends its virtual key",
         0,
         false,
         {{down(224, SDLK_LCTRL, lctrl), lctrl, {{0x1D11, 0}}}, {text("a"), lctrl, {{0x41, 0}, {0x41, 2}}}}},
        {"e acute with Option",
         0,
         false,
         {{down(226, SDLK_LALT, lalt), lalt, {{0x3812, 0}}},
          {down(8, SDLK_e, lalt), lalt, {{0x1245, 0}}},
          {text("\xC3\xA9"), lalt, {{0x1D11, 0}, {0xE900, 4}, {0xE900, 6}, {0x1D11, 2}}}}},
        {"e acute with AltGr",
         0,
         false,
         {{down(230, SDLK_MODE, KMOD_MODE), KMOD_MODE, {{0x3812, 1}}},
          {text("\xC3\xA9"), KMOD_MODE, {{0x1D11, 0}, {0xE900, 4}, {0xE900, 6}, {0x1D11, 2}}}}},
        {"a composition changing ab to ac",
         1,
         false,
         {{edit("a"), 0, {{0x1E41, 0}, {0x1E41, 2}}},
          {edit("ab"), 0, {{0x3042, 0}, {0x3042, 2}}},
          {down(42, SDLK_BACKSPACE), 0, {}},
          {up(42, SDLK_BACKSPACE), 0, {}},
          {edit("ac"), 0, {{8, 0}, {8, 2}, {0x2E43, 0}, {0x2E43, 2}}},
          {text("ac"), 0, {}},
          {text("d"), 0, {{0x2044, 0}, {0x2044, 2}}}}},
        {"a composition shortened by one, then a Backspace after the commit",
         0,
         false,
         {{edit("xy"), 0, {{0x7800, 4}, {0x7800, 6}, {0x7900, 4}, {0x7900, 6}}},
          {edit("x"), 0, {{8, 0}, {8, 2}}},
          {text("x"), 0, {}},
          {down(42, SDLK_BACKSPACE), 0, {{0x0E08, 0}}}}},
        {"an input-source key swallows the next space",
         0,
         false,
         {{down(144, SDLK_UNKNOWN), 0, {}}, {text(" "), 0, {}}, {text(" "), 0, {{0x2000, 4}, {0x2000, 6}}}}},
        {"a Shift without a Shift key down stands for Caps Lock",
         0,
         false,
         {{down(4, SDLK_a, KMOD_LSHIFT), KMOD_LSHIFT, {}},
          {down(40, SDLK_RETURN, KMOD_LSHIFT),
           KMOD_LSHIFT,
           {{0x3A14, 0}, {0x3A14, 2}, {0x2A10, 2}, {0x1C0D, 0}}}}},
        {"a Shift held at focus does not toggle Caps Lock",
         0,
         true,
         {{down(40, SDLK_RETURN, KMOD_LSHIFT), KMOD_LSHIFT, {{0x2A10, 2}, {0x1C0D, 0}}}}},
        {"volume and JIS keys send nothing",
         0,
         false,
         {{down(128, SDLK_VOLUMEUP), 0, {}},
          {down(135, SDLK_UNKNOWN), 0, {}},
          {down(116, SDLK_EXECUTE), 0, {}}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new session and a new translator.
        peers.env().session().keyboardMode = c.keyboardMode;
        FakeWindows w;
        // Set before the translator is created and reset, so the held Shift is already visible
        // whenever it first asks.
        w.leftShift = c.shiftKeyHeld;
        InputTranslatorSDL t(&w);
        t.resetKeyboardState();
        // Shared by the translators of all cases. The case where Shift stands for Caps Lock ends
        // with it toggled on, and the next one would start with an extra pair.
        capsLockSent = false;
        // Held modifiers are tracked in the session's state, which a new translator does not
        // replace. The Ctrl+C case ends with Ctrl still down; left tracked, it could put a Ctrl
        // release in front of the next case's first key.
        state().removeTrackedModifiers(0xFFFFFFFF);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            // Must come before the event is handled: the translator sees this state alongside the
            // event's own modifiers, and some cases make the two differ.
            SDL_SetModState(static_cast<SDL_Keymod>(c.steps[i].local));
            t.handleKeyboardEvent(c.steps[i].event);
            std::vector<Bytes> expected;
            for (const auto& k : c.steps[i].flushed) expected.push_back(key(k.first, k.second));
            // Checking after each step, not at the end of the case, pins down which event released
            // a request. The delayed Caps Lock pairs depend on this.
            EXPECT_EQ(sent(), expect(expected));
        }
        sent();
    }
}

// Spells the request bodies out as literal bytes, where the other tests use the wire helper, so a
// mistake in that helper's number encoding shows up here.
TEST_F(InputTranslation, ReturnAndWheelByteForByte) {
    // Return 0x1C0D at time 10: "B8 0D", flags "00", time "0A".
    translator.handleKeyboardEvent(down(40, SDLK_RETURN));
    EXPECT_EQ(sent(), toHex(cat(cat(peers.header(-1), hexBytes("B8 0D 00 0A")), tag)));
    // A wheel step of -1: (0, 0, 0xFF880800).
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    // A sideways movement is added on purpose. The expected request holds only the vertical step,
    // so the 3 must leave no trace.
    wheel.wheel.x = 3;
    translator.handleMouseEvent(wheel);
    EXPECT_EQ(sent(), toHex(cat(cat(peers.header(1), hexBytes("00 00 FE 90 08 00 0A")), tag)));
}

SDL_Event motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

// The parameter is the SDL button number and goes into the button field. SDL's own field called
// which identifies the mouse device and is not set here.
SDL_Event button(bool pressed, uint8_t which, int x, int y) {
    SDL_Event e{};
    e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = which;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Runs one sequence through a single translator, where the remembered mouse position decides
// whether a button is preceded by a move. The left press at (10, 20) sends only its button because
// the step before moved there; the right press at (30, 40) sends a move first.
TEST_F(InputTranslation, MouseMovesButtonsAndWheel) {
    struct MouseStep {
        const char* name;
        SDL_Event event;
        std::vector<std::vector<int32_t>> sent;  // x, y, flags
    };
    SDL_Event wheelUp{};
    wheelUp.type = SDL_MOUSEWHEEL;
    wheelUp.wheel.y = 2;
    // Flag 1 is a move, and a button's release flag is twice its press flag: 2 and 4, 8 and 16, 32
    // and 64. The wheel keeps its amount in the upper 16 bits at 120 a step, so two steps up give
    // 0x00F0 (240), and the single step down in the test above gives 0xFF88 (-120).
    const MouseStep steps[] = {
        {"move", motion(10, 20), {{10, 20, 1}}},
        {"left press where the mouse is", button(true, SDL_BUTTON_LEFT, 10, 20), {{10, 20, 2}}},
        {"left release", button(false, SDL_BUTTON_LEFT, 10, 20), {{10, 20, 4}}},
        {"right press elsewhere moves first",
         button(true, SDL_BUTTON_RIGHT, 30, 40),
         {{30, 40, 1}, {30, 40, 8}}},
        {"right release", button(false, SDL_BUTTON_RIGHT, 30, 40), {{30, 40, 16}}},
        {"middle press", button(true, SDL_BUTTON_MIDDLE, 30, 40), {{30, 40, 32}}},
        {"middle release", button(false, SDL_BUTTON_MIDDLE, 30, 40), {{30, 40, 64}}},
        {"a side button sends only the move", button(true, SDL_BUTTON_X1, 50, 60), {{50, 60, 1}}},
        {"two wheel steps up", wheelUp, {{0, 0, 0x00F00800}}},
    };
    for (const MouseStep& s : steps) {
        SCOPED_TRACE(s.name);
        translator.handleMouseEvent(s.event);
        std::vector<Bytes> expected;
        for (const auto& m : s.sent) expected.push_back(mouse(m[0], m[1], m[2]));
        EXPECT_EQ(sent(), expect(expected));
    }
    // The wheel request went out with position (0, 0), yet the stored position is still the one
    // from the side button. Wheel events must not overwrite it, or the next click would send a
    // needless move.
    EXPECT_EQ(state().getLastMousePosition().x, 50);
}

// With session id 0 the three handlers must neither send anything nor touch the state of session
// 5, which still exists.
TEST_F(InputTranslation, NothingWithoutACurrentSession) {
    currentSessionId = 0;
    translator.handleKeyboardEvent(down(40, SDLK_RETURN));
    translator.handleMouseEvent(motion(1, 2));
    translator.handleOperationMarkerEvent(1);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(state().getOperationInProgress(), 0u);
    // The id is global and outlives this test. The checks above are EXPECT, not ASSERT, so a
    // failure there still reaches this line.
    currentSessionId = 5;
}

// Adds a hidden SDL window that the fake list knows by its real id, and turns seamless mode on,
// which the focus tests need for window requests to be sent.
class WindowInput : public InputTranslation {
protected:
    void SetUp() override {
        // The base goes first, since it initialises the peers whose session is changed below.
        InputTranslation::SetUp();
        sdlWindow = SDL_CreateWindow("w", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
        ASSERT_NE(sdlWindow, nullptr) << SDL_GetError();
        windows.sdlId = SDL_GetWindowID(sdlWindow);
        peers.env().session().seamless = true;
    }
    void TearDown() override {
        SDL_DestroyWindow(sdlWindow);
        InputTranslation::TearDown();
    }
    // An id of 0 stands for the fixture's own window, which works because SDL does not give out 0
    // as a window id. The data1 value is used for the start (1) or end (0) of an operation.
    SDL_Event windowEvent(uint8_t which, int32_t data1 = 0, uint32_t id = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = which;
        e.window.windowID = id != 0 ? id : windows.sdlId;
        e.window.data1 = data1;
        return e;
    }
    SDL_Window* sdlWindow = nullptr;
};

// The steps form one history and depend on what the translator remembers. When another of the
// client's windows takes the focus, no deactivation is sent, so on return the window is not
// activated again and only restoreFocus is called. Focus changes during an operation are ignored
// and not made up for later: after it ends, the next loss still sends the 0xFFF8.
TEST_F(WindowInput, FocusActivatesAndDeactivates) {
    struct FocusStep {
        const char* name;
        SDL_Event event;
        bool otherWindowHasFocus;
        std::vector<std::vector<int32_t>> sent;  // window, command
        std::vector<std::string> calls;
    };
    const FocusStep steps[] = {
        {"focus gained activates",
         windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED),
         false,
         {{7, 0xFFF7}, {7, 0xFFFF}},
         {}},
        {"focus lost to another program deactivates",
         windowEvent(SDL_WINDOWEVENT_FOCUS_LOST),
         false,
         {{7, 0xFFF8}},
         {}},
        {"focus gained again",
         windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED),
         false,
         {{7, 0xFFF7}, {7, 0xFFFF}},
         {}},
        {"focus kept by a window of ours sends nothing",
         windowEvent(SDL_WINDOWEVENT_FOCUS_LOST),
         true,
         {},
         {}},
        {"coming back restores the focus window",
         windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED),
         false,
         {},
         {"restoreFocus"}},
        {"an operation begins", windowEvent(InputTranslatorSDL::kOperationWindowEvent, 1), false, {}, {}},
        {"nothing while it runs", windowEvent(SDL_WINDOWEVENT_FOCUS_LOST), false, {}, {}},
        {"nor on focus gained", windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED), false, {}, {}},
        {"the operation ends", windowEvent(InputTranslatorSDL::kOperationWindowEvent, 0), false, {}, {}},
        {"focus lost deactivates again", windowEvent(SDL_WINDOWEVENT_FOCUS_LOST), false, {{7, 0xFFF8}}, {}},
        {"an unknown window sends nothing",
         windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED, 0, 9999),
         false,
         {},
         {}},
    };
    for (const FocusStep& s : steps) {
        SCOPED_TRACE(s.name);
        windows.otherWindowHasFocus = s.otherWindowHasFocus;
        // Cleared for each step, so the comparison below covers only the calls this event caused.
        windows.calls.clear();
        translator.handleWindowEvent(s.event);
        std::vector<Bytes> expected;
        for (const auto& w : s.sent) expected.push_back(window(w[0], w[1]));
        EXPECT_EQ(sent(), expect(expected));
        EXPECT_EQ(windows.calls, s.calls);
    }
}

TEST_F(WindowInput, FocusOutsideSeamlessModeOnlySyncsCapsLock) {
    // Undoes the seamless mode the fixture has just switched on.
    peers.env().session().seamless = false;
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_FOCUS_LOST));
    EXPECT_EQ(sent(), "");
    // Caps Lock went on while the client was away: the pair waits for the next flush.
    SDL_SetModState(KMOD_CAPS);
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED));
    EXPECT_EQ(sent(), "");
    // The flag already counts the Caps Lock pair as sent although no byte has left yet. It follows
    // the queueing, not the flush.
    EXPECT_TRUE(capsLockSent.load());
    translator.handleKeyboardEvent(down(58, SDLK_F1, KMOD_CAPS));
    // The waiting pair leaves ahead of the key that caused the flush, so the host has the new Caps
    // Lock state before it handles F1.
    EXPECT_EQ(sent(), expect({key(0x3A14, 0), key(0x3A14, 2), key(0x3B70, 0)}));
}

TEST_F(WindowInput, ShownAndExposedRepaintThroughTheBackingStore) {
    ASSERT_NE(state().getBackingStore(), nullptr);
    // The fake hands out a copy of this record, so the flag stays set until the test clears it.
    // That is why both SHOWN and RESTORED send 0xFFF9 below.
    windows.info.minimisedByHost = true;
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_SHOWN));
    EXPECT_EQ(sent(), expect({window(7, 0xFFF9)}));
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_EXPOSED));
    EXPECT_EQ(sent(), "");
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_RESTORED));
    EXPECT_EQ(sent(), expect({window(7, 0xFFF9)}));
    // 1 is SDL's number for SHOWN and 3 for EXPOSED. RESTORED sent its request but is missing
    // here, so it is not passed on to the window.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"windowEvent 1", "windowEvent 3"}));

    windows.calls.clear();
    translator.repaintWindow(1, 2, 30, 40, windows.sdlId);
    translator.repaintWindow(1, 2, 30, 40, 9999);
    // One entry for two calls: the unknown id 9999 is dropped. The bottom of 40 shows that the
    // arguments are edges, not a size; with a height of 40 from top 2 it would be 42.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"repaint 1 40"}));

    windows.info.minimisedByHost = false;
    translator.handleWindowEvent(windowEvent(SDL_WINDOWEVENT_SHOWN));
    // The same event as at the start now sends nothing, so the request depends on the flag and not
    // on SHOWN alone.
    EXPECT_EQ(sent(), "");
}

TEST_F(InputTranslation, InputWaitingDuringABatchReachesTheHandler) {
    MainLoop::setInputHandler(&translator);
    // Empties the queue of events left by earlier tests, which would otherwise be serviced with
    // the ones pushed below.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // A click on one of the client's own dialog windows stays with that window.
    DialogWindow dialog("dialog", 100, 50);
    ASSERT_TRUE(dialog.isValid());
    SDL_Event click = button(true, SDL_BUTTON_LEFT, 5, 5);
    click.button.windowID = dialog.windowId();
    // The array copies click, so its window id has to be set before this point.
    SDL_Event events[] = {down(40, SDLK_RETURN), click, motion(3, 4), textEvent(false, "x")};
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 1);
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    DisplayInformationSDL().serviceInput();
    // The handler is registered globally, while the translator is destroyed with this test, so it
    // is taken out as soon as the input has been serviced.
    MainLoop::setInputHandler(nullptr);
    // Return, the move and the text arrive in the order they were pushed. No request carries (5,
    // 5), because that click belongs to the dialog.
    EXPECT_EQ(sent(), expect({key(0x1C0D, 0), mouse(3, 4, 1), key(0x7800, 4), key(0x7800, 6)}));
    // Events outside the input range stay for the main loop.
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT), 1);
    // Removes the quit event that was deliberately left in the queue, so that it does not reach a
    // later test.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

TEST_F(InputTranslation, OperationMarkerSetsAndClearsTheFlag) {
    translator.handleOperationMarkerEvent(1);
    EXPECT_EQ(state().getOperationInProgress(), 1u);
    // A marker other than 0 is stored as 1, not as its own value: 7 leaves the flag at 1. Markers
    // are not counted either, so a single 0 clears it after two starts.
    translator.handleOperationMarkerEvent(7);
    EXPECT_EQ(state().getOperationInProgress(), 1u);
    translator.handleOperationMarkerEvent(0);
    EXPECT_EQ(state().getOperationInProgress(), 0u);
}

}  // namespace

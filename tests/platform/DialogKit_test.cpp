/*
 * Drives the dialog windows and their controls with hand-made SDL events and checks the resulting
 * state. Each test adds controls to one 400 x 200 window, and the helpers stamp that window's id
 * on an event and pass it to the static dispatchEvent, which finds the window by the id. Frames
 * count y from the bottom while mouse events count it from the top, so the click positions are
 * converted by hand. Controls belong to the window once added; the tests keep plain pointers that
 * are valid only while it lives.
 */
#include "DialogKit.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The kit on SDL's dummy driver: windows and a software renderer without a
// display; events are made here and handed in as the main loop would.
class DialogKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window_ = std::make_unique<DialogWindow>("Kit", 400, 200);
        ASSERT_TRUE(window_->isValid()) << SDL_GetError();
    }
    void TearDown() override {
        // The window goes first, because SDL_Quit would destroy the SDL window and renderer under
        // it; the fonts are closed while SDL is still up.
        window_.reset();
        DialogFonts::closeAll();
        SDL_Quit();
    }

    // Returns whether a window took the event. It also serves for motion events: SDL lays out the
    // window id and the position at the same offsets in both structures.
    bool mouse(uint32_t type, int x, int y) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        e.button.windowID = window_->windowId();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        return DialogWindow::dispatchEvent(e);
    }
    // The release reads window_ again, so the window must survive the press; an action run by the
    // release may destroy it.
    void click(int x, int y) {
        mouse(SDL_MOUSEBUTTONDOWN, x, y);
        mouse(SDL_MOUSEBUTTONUP, x, y);
    }
    void key(SDL_Keycode sym, uint16_t mod = 0) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.windowID = window_->windowId();
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        DialogWindow::dispatchEvent(e);
    }
    // SDL's text buffer is 32 bytes with the terminator, and longer input would be cut there.
    void type(const char* utf8) {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window_->windowId();
        SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
        DialogWindow::dispatchEvent(e);
    }
    void closeBox() {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = window_->windowId();
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        DialogWindow::dispatchEvent(e);
    }

    std::unique_ptr<DialogWindow> window_;
};

TEST_F(DialogKitTest, FramesFromTheLowerLeftBecomeTopLeftPixels) {
    struct FrameCase {
        DialogRect frame;
        SDL_Rect pixels;
    };
    // The top edge is 200 - y - height: for the second case 200 - 15 - 40 = 145.
    const FrameCase cases[] = {
        {{0, 0, 10, 10}, {0, 190, 10, 10}},
        {{285, 15, 100, 40}, {285, 145, 100, 40}},
        {{0, 180, 400, 20}, {0, 0, 400, 20}},
    };
    for (const FrameCase& c : cases) {
        SDL_Rect r = window_->toPixels(c.frame);
        EXPECT_EQ(r.x, c.pixels.x);
        EXPECT_EQ(r.y, c.pixels.y);
        EXPECT_EQ(r.w, c.pixels.w);
        EXPECT_EQ(r.h, c.pixels.h);
    }
}

TEST_F(DialogKitTest, ButtonActsOnlyOnACompletedClickWhileEnabled) {
    int clicks = 0;
    DialogButton* b = window_->add(std::make_unique<DialogButton>(DialogRect{10, 10, 100, 40}, "OK"));
    b->setAction([&](DialogButton&) { ++clicks; });
    // Pixels: x 10..109, y 150..189.
    click(50, 170);
    EXPECT_EQ(clicks, 1);
    // The press alone must not count; the action waits for a release over the same button.
    mouse(SDL_MOUSEBUTTONDOWN, 50, 170);
    mouse(SDL_MOUSEBUTTONUP, 300, 20);  // released outside
    EXPECT_EQ(clicks, 1);
    click(50, 20);  // outside the button
    EXPECT_EQ(clicks, 1);
    b->setEnabled(false);
    click(50, 170);
    EXPECT_EQ(clicks, 1);
}

TEST_F(DialogKitTest, ReturnAndEscapeRunTheirButtons) {
    int ok = 0;
    int cancel = 0;
    DialogButton* okButton = window_->add(std::make_unique<DialogButton>(DialogRect{200, 10, 80, 30}, "OK"));
    okButton->setKeyEquivalent(DialogButton::Key::Return);
    okButton->setAction([&](DialogButton&) { ++ok; });
    DialogButton* cancelButton =
        window_->add(std::make_unique<DialogButton>(DialogRect{300, 10, 80, 30}, "Cancel"));
    cancelButton->setKeyEquivalent(DialogButton::Key::Escape);
    cancelButton->setAction([&](DialogButton&) { ++cancel; });
    key(SDLK_RETURN);
    // The keypad's Enter counts as Return, which is why ok ends at 2.
    key(SDLK_KP_ENTER);
    key(SDLK_ESCAPE);
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(cancel, 1);
}

TEST_F(DialogKitTest, TextFieldEditsWholeCharactersWithinItsLimit) {
    DialogTextField* f = window_->add(std::make_unique<DialogTextField>(DialogRect{10, 150, 200, 24}));
    DialogTextField* g = window_->add(std::make_unique<DialogTextField>(DialogRect{10, 110, 200, 24}));
    int changes = 0;
    f->setChangeHandler([&](DialogTextField&) { ++changes; });
    f->setMaxBytes(8);
    // The field covers pixel rows 26 to 49, so y = 38 hits its middle and gives it the focus that
    // typing needs.
    click(20, 200 - 150 - 12);
    EXPECT_EQ(window_->firstResponder(), f);
    type("ab");
    type("\xC3\xA9");  // é
    EXPECT_EQ(f->text(), "ab\xC3\xA9");
    key(SDLK_BACKSPACE);
    EXPECT_EQ(f->text(), "ab") << "one character, both bytes";
    // 2 bytes are held and 9 more would make 11, over the limit of 8.
    type("123456789");  // would pass the limit: refused whole
    EXPECT_EQ(f->text(), "ab");
    // Two insertions and one deletion; the refused text does not call the handler.
    EXPECT_EQ(changes, 3);
    // Tab moves the focus to the field added next, so the following text lands in g.
    key(SDLK_TAB);
    EXPECT_EQ(window_->firstResponder(), g);
    type("x");
    EXPECT_EQ(g->text(), "x");

    // Unlike typing, setText keeps what fits: 7 bytes stay, and the 3-byte character is dropped
    // whole rather than split.
    f->setText("abcdefg\xE2\x82\xAC");  // the euro sign would end past 8 bytes
    EXPECT_EQ(f->text(), "abcdefg");
}

TEST_F(DialogKitTest, TableSelectsByClickAndKeysAndScrollsWithinBounds) {
    DialogTable* t =
        window_->add(std::make_unique<DialogTable>(DialogRect{10, 10, 300, 90}, "Field", "Value"));
    // The 90 pixel height holds five rows of 18: the header and four data rows, fewer than the ten
    // added here.
    for (int i = 0; i < 10; ++i) t->addRow("k" + std::to_string(i), "v");
    int selections = 0;
    t->setSelectionHandler([&](DialogTable&) { ++selections; });
    // Pixels: the table starts at y 100; the header takes one row of 18.
    click(50, 100 + DialogTable::kRowHeight + 5);
    EXPECT_EQ(t->selectedRow(), 0);
    click(50, 100 + 2 * DialogTable::kRowHeight + 5);
    EXPECT_EQ(t->selectedRow(), 1);
    click(50, 100 + 5);  // the header selects nothing
    EXPECT_EQ(t->selectedRow(), 1);
    key(SDLK_DOWN);
    EXPECT_EQ(t->selectedRow(), 2);
    // Seven presses go from row 2 to row 9; the other thirteen stop at the last row and report no
    // selection.
    for (int i = 0; i < 20; ++i) key(SDLK_DOWN);
    EXPECT_EQ(t->selectedRow(), 9);
    // With row 9 at the bottom of four visible rows, the first one shown is row 6.
    EXPECT_EQ(t->scrollOffset(), 10 - 4) << "the selection is scrolled into view";
    key(SDLK_UP);
    EXPECT_EQ(t->selectedRow(), 8);
    // In order: two clicks, one Down, seven Downs that moved, one Up. The header click adds
    // nothing.
    EXPECT_EQ(selections, 1 + 1 + 1 + 7 + 1);
    t->selectRow(42);  // no such row
    EXPECT_EQ(t->selectedRow(), 8);
}

TEST_F(DialogKitTest, CloseControlRunsTheHandlerOrHides) {
    window_->show();
    EXPECT_TRUE(window_->isVisible());
    // No handler is set yet, so closing hides the window.
    closeBox();
    EXPECT_FALSE(window_->isVisible());
    int closes = 0;
    window_->setCloseHandler([&] { ++closes; });
    window_->show();
    // Once a handler is set, closing only calls it, and the window stays visible unless the
    // handler acts.
    closeBox();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window_->isVisible());
}

TEST_F(DialogKitTest, AnActionMayDestroyItsWindow) {
    DialogButton* b = window_->add(std::make_unique<DialogButton>(DialogRect{10, 10, 100, 40}, "Close"));
    // The button and its window are destroyed while the release is still being dispatched, so the
    // dispatcher must not touch either after the action returns.
    b->setAction([this](DialogButton&) { window_.reset(); });
    // Saved beforehand, since the window can no longer be asked; the lookup must then find nothing
    // under this id.
    uint32_t id = window_->windowId();
    click(50, 170);
    EXPECT_EQ(window_, nullptr);
    EXPECT_EQ(DialogWindow::fromId(id), nullptr);
}

TEST_F(DialogKitTest, EventsOfOtherWindowsAreNotTaken) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    // Only one window exists here, so this id belongs to none.
    e.button.windowID = window_->windowId() + 100;
    EXPECT_FALSE(DialogWindow::dispatchEvent(e));
    e.type = SDL_QUIT;
    EXPECT_FALSE(DialogWindow::dispatchEvent(e));
    // A motion over empty background is still taken, because the id alone decides.
    EXPECT_TRUE(mouse(SDL_MOUSEMOTION, 1, 1));
}

TEST_F(DialogKitTest, ControlsAreDrawnWhereTheirFramesSay) {
    window_->add(std::make_unique<DialogButton>(DialogRect{10, 10, 100, 40}, "OK"));
    window_->add(std::make_unique<DialogLabel>(DialogRect{10, 100, 300, 20}, "A label"));
    window_->add(std::make_unique<DialogTextView>(DialogRect{10, 130, 300, 60}, "Some wrapped text"));
    window_->show();
    window_->redraw();
    SDL_Renderer* r = SDL_GetRenderer(window_->sdlWindow());
    ASSERT_NE(r, nullptr);
    // Reads one pixel back from the renderer. RGBA8888 keeps red in the top byte and alpha in the
    // lowest, so the shift leaves 0xRRGGBB, the form the expected colours are packed in below.
    auto pixel = [r](int x, int y) {
        SDL_Rect one{x, y, 1, 1};
        uint32_t p = 0;
        SDL_RenderReadPixels(r, &one, SDL_PIXELFORMAT_RGBA8888, &p, 4);
        return p >> 8;  // RGB
    };
    const DialogColor bg = DialogPainter::kBackground;
    const DialogColor control = DialogPainter::kControl;
    uint32_t background = (bg.r << 16) | (bg.g << 8) | bg.b;
    uint32_t face = (control.r << 16) | (control.g << 8) | control.b;
    EXPECT_EQ(pixel(5, 5), background);
    // The button's top left pixel is (10, 150), as 200 - 10 - 40 = 150, so this point lies two
    // pixels inside.
    EXPECT_EQ(pixel(12, 152), face) << "inside the button, near its top left corner";
    EXPECT_EQ(pixel(5, 152), background) << "left of the button";
    EXPECT_TRUE(DialogFonts::get("Arial", 14) != nullptr) << "a font for the texts";
}

}  // namespace

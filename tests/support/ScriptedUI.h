#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_MainThreadHandOver.h"
#include "ReconnectBoxView.h"
#include "UiBackEnd.h"

// A windowing back end for tests: an in-memory event queue, and a record of
// every box and window the shell would show, answered as the test says.
//
//   ScriptedUI ui;                       // installs itself
//   ui.answerNext(ScriptedUI::kChooseButton, 1);
//   ... a worker calls showMessageBoxOnMainThread(...)
//   ui.runLoopUntilQuit();               // on the test's thread, the main thread
//   EXPECT_EQ(ui.boxes().at(0).title, "Warning");
class ScriptedUI : public UiBackEnd {
public:
    // How the next message box answers.
    enum Outcome { kChooseButton, kCloseWithoutButton, kCannotShow };

    // One box as it would have been shown.
    struct ShownBox {
        MessageBoxSpec box;
        bool onMainThread = false;
    };
    // One reconnect box as it would have been shown; kept after it closed.
    struct ReconnectRecord {
        std::string title;
        std::string text;
        std::string buttonTitle = "Cancel";
        bool buttonEnabled = true;
        bool open = true;
        ReconnectBoxView* view = nullptr;  // the live view; null once closed
    };
    // One window request.
    struct ShownWindow {
        std::string title;
        int32_t x, y, width, height;
        uint32_t flags;
    };

    // Installs itself as the back end (and restores the previous on destruction).
    explicit ScriptedUI(bool install = true);
    ~ScriptedUI() override;

    void answerNext(Outcome outcome, int32_t buttonId = 0);
    // Hands the channel processors' events to this back end's main loop, as
    // the window system's back end does; until then they cannot be posted.
    void deliverChannelEvents();
    // Events per number: registration of kCount numbers starts at base.
    void setEventBase(uint32_t base) { nextBase_ = base; }
    void failRegistration(const std::string& error) { registrationError_ = error; }
    // Windows that cannot be made answer null.
    void failWindows(bool fail) { failWindows_ = fail; }
    // The next count waits fail, as SDL's do without a video subsystem.
    void failWaits(int count) { failWaits_ = count; }

    // Posts an event as SDL would deliver it (main loop types, no native record).
    void inject(const MainLoopEvent& event);
    // Registers the events unless done before, and runs the main loop on the
    // calling thread (the main thread) until the quit event; the loop's result.
    int runLoopUntilQuit(int argc = 0, char** argv = nullptr);
    // Dispatches what is queued now on the calling thread; answers false once
    // the quit event was seen.
    bool drain(int argc = 0, char** argv = nullptr);

    std::vector<ShownBox> boxes() const;
    std::vector<ShownWindow> windows() const;
    // The reconnect boxes in order of opening (closed ones stay, with open false).
    std::vector<ReconnectRecord> reconnectBoxes() const;
    // Main thread: clicks the Cancel button of the box opened index-th.
    void clickCancel(size_t index);
    int waitFailures() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return waitFailures_;
    }

    // --- UiBackEnd -----------------------------------------------------------
    bool registerEvents(uint32_t count, uint32_t& base, std::string& error) override;
    bool postEvent(uint32_t type, int32_t code, void* data1, void* data2) override;
    bool postQuit() override;
    bool waitEvent(MainLoopEvent& event, std::string& error) override;
    bool filterEvent(const MainLoopEvent& event) override;
    void shutdown() override;
    bool showMessageBox(const MessageBoxSpec& box, int32_t& answer, std::string& error) override;
    void* createWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                       uint32_t flags) override;
    std::unique_ptr<ReconnectBoxView> createReconnectBox(const std::string& title,
                                                         const std::string& text) override;

private:
    struct Answer {
        Outcome outcome;
        int32_t id;
    };

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MainLoopEvent> queue_;
    std::deque<Answer> answers_;
    std::vector<ShownBox> boxes_;
    std::vector<ShownWindow> windows_;
    std::vector<std::shared_ptr<ReconnectRecord>> reconnects_;
    uint32_t nextBase_ = 0x8000;
    std::string registrationError_;
    bool failWindows_ = false;
    int waitFailures_ = 0;
    int failWaits_ = 0;
    int windowHandles_ = 0;
    UiBackEnd* previous_ = nullptr;
    bool installed_ = false;
    std::unique_ptr<CS_MainThreadHandOver> handOver_;
    CS_MainThreadHandOver* previousHandOver_ = nullptr;
};

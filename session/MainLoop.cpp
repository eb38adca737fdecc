/*
 * Runs the main thread's event loop: it waits on the UI back end and routes each event to a
 * private request, to the back end's own dialogs or to an installed handler. registerEvents() has
 * to succeed first, because the private types are recognised only once a base is set. Other
 * threads hand over their requests as pointers inside the events, and handleUiRequest() carries
 * those out. Handlers are optional and held in atomics; work for a missing one is skipped.
 */
#include "MainLoop.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "CS_ChannelProcessorMAC.h"
#include "CS_MainThreadHandOver.h"
#include "CustomEventTypes.h"
#include "MainLoopHandlers.h"
#include "MainThreadExecutor.h"
#include "ReconnectBox.h"
#include "Signal.h"
#include "UiBackEnd.h"
#include "UiRequests.h"
#include "ZV_ApplicationDelegate.h"

namespace {

// Input and window focus, and shown: the desktop window's flags.
constexpr uint32_t kDesktopWindowFlags = 0x604;

// The handlers are not owned, so each must stay alive while installed. Users load the pointer once
// into a local, so the null test and the call see the same object.
std::atomic<SessionThreadStarter*> g_starter{nullptr};
std::atomic<ConnectionDialogHandler*> g_connectionDialog{nullptr};
std::atomic<SecurityAlertHandler*> g_securityAlert{nullptr};
std::atomic<InputHandler*> g_input{nullptr};
std::atomic<ScreenChangeHandler*> g_screenChange{nullptr};
std::atomic<RedrawHandler*> g_redraw{nullptr};
std::atomic<std::thread::id> g_mainThread{std::thread::id()};

// Both ends belong to the range.
bool inRange(uint32_t type, uint32_t first, uint32_t last) { return type >= first && type <= last; }

}  // namespace

bool MainLoop::registerEvents(UiBackEnd& ui) {
    uint32_t base = 0;
    std::string error;
    // On failure the base stays unset, so dispatch() recognises no private event.
    if (!ui.registerEvents(CustomEventTypes::kCount, base, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    CustomEventTypes::setBase(base);
    markMainThread();
    return true;
}

int MainLoop::run(UiBackEnd& ui, int argc, char** argv) {
    // Marked again here, so the thread that really runs the loop counts as the main one.
    markMainThread();
    if (InputHandler* input = g_input.load()) input->resetKeyboardState();
    // No launch notification here: the loop is ready once it is about to wait.
    if (ZV_ApplicationDelegate* delegate = ZV_ApplicationDelegate::instance()) {
        delegate->applicationDidFinishLaunching();
    }
    for (;;) {
        MainLoopEvent event;
        std::string error;
        if (!ui.waitEvent(event, error)) {
            // A wait that fails at once would otherwise turn the loop into a busy spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kFailedWaitPauseMs));
            continue;
        }
        // dispatch() returns false for the quit event alone; events that are ignored or unknown
        // return true and keep the loop going.
        if (!dispatch(ui, event, argc, argv)) break;
    }
    ui.shutdown();
    return 0;
}

bool MainLoop::dispatch(UiBackEnd& ui, const MainLoopEvent& event, int argc, char** argv) {
    const uint32_t type = event.type;
    if (type == MainLoopEvent::kQuit) return false;
    // Without a base every getter returns kNone, and an event carrying that number would be taken
    // for a start event.
    if (CustomEventTypes::isRegistered()) {
        if (type == CustomEventTypes::startEvent()) {
            // A start event with a nonzero code is consumed without starting anything.
            if (event.code != 0) return true;
            int count = 0;
            // Options held by the application take the place of the command line; argc and argv
            // serve only when there are none.
            char** vector = getApplicationOptions(&count);
            if (vector == nullptr) {
                count = argc;
                vector = argv;
            }
            if (SessionThreadStarter* starter = g_starter.load()) starter->startSessionThread(count, vector);
            return true;
        }
        if (type == CustomEventTypes::channelEvent()) {
            CS_ChannelEvent channelEvent;
            channelEvent.code = event.code;
            channelEvent.processor = static_cast<CS_ChannelProcessorSDL*>(event.data1);
            channelEvent.record = static_cast<CS_ChannelEventRecord*>(event.data2);
            CS_ChannelProcessorMAC::processEvent(channelEvent.processor, channelEvent);
            // Runs after the channel event was processed, so that whatever it left to redraw is
            // picked up in the same turn.
            if (RedrawHandler* redraw = g_redraw.load()) redraw->redrawPending();
            return true;
        }
        if (type == CustomEventTypes::uiRequestEvent()) {
            handleUiRequest(ui, event);
            return true;
        }
        if (type == CustomEventTypes::operationMarkerEvent()) {
            if (InputHandler* input = g_input.load()) input->handleOperationMarkerEvent(event.code);
            return true;
        }
        if (type == CustomEventTypes::executorEvent()) {
            MainThreadExecutor::handleEvent(event);
            return true;
        }
    }
    // The back end's own dialogs take their windows' input first.
    if (ui.filterEvent(event)) return true;
    // The handlers below receive *event.native by reference, so an event without a native one has
    // to end here.
    if (event.native == nullptr) return true;
    if (inRange(type, MainLoopEvent::kKeyDown, MainLoopEvent::kTextInput)) {
        if (InputHandler* input = g_input.load()) input->handleKeyboardEvent(*event.native);
    } else if (inRange(type, MainLoopEvent::kMouseMotion, MainLoopEvent::kMouseWheel)) {
        if (InputHandler* input = g_input.load()) input->handleMouseEvent(*event.native);
    } else if (type == MainLoopEvent::kWindow) {
        // Window events go to two handlers, input first and then the screen change handler;
        // display events go to the latter alone.
        if (InputHandler* input = g_input.load()) input->handleWindowEvent(*event.native);
        // A window that moved to another screen may tell of a changed screen layout.
        if (ScreenChangeHandler* screen = g_screenChange.load()) screen->screenChanged(*event.native);
    } else if (type == MainLoopEvent::kDisplay) {
        if (ScreenChangeHandler* screen = g_screenChange.load()) screen->screenChanged(*event.native);
    }
    return true;
}

void MainLoop::handleUiRequest(UiBackEnd& ui, const MainLoopEvent& event) {
    switch (event.code) {
        case CreateDesktopWindow: {
            auto* request = static_cast<CreateDesktopWindowRequest*>(event.data1);
            if (request == nullptr) return;
            request->window = ui.createWindow(request->title, request->x, request->y, request->width,
                                              request->height, kDesktopWindowFlags);
            // The window is stored before the signal is set, because the waiting thread reads it
            // on waking. The request remains the poster's and is not touched after this.
            if (request->done != nullptr) request->done->set();
            return;
        }
        case ShowConnectionDialog:
            if (ConnectionDialogHandler* handler = g_connectionDialog.load()) {
                handler->buildConnectionDialog(static_cast<ConnectionMACSDL*>(event.data1));
            }
            return;
        case ShowSecurityAlert:
            if (SecurityAlertHandler* handler = g_securityAlert.load()) {
                handler->buildSecurityAlert(static_cast<SecurityDlgMacSDL*>(event.data1));
            }
            return;
        case ShowReconnectBox: {
            // Ownership passes to this thread: the request is deleted when the case ends, so its
            // poster must not use it after posting. The text pointer is valid only during the
            // call.
            std::unique_ptr<ReconnectBoxRequest> request(static_cast<ReconnectBoxRequest*>(event.data1));
            if (!request) return;
            showReconnectBox(request->show, request->text ? request->text->c_str() : nullptr,
                             request->counter, request->limit);
            return;
        }
        case ShowMessageBox: {
            auto* request = static_cast<MessageBoxRequest*>(event.data1);
            if (request == nullptr) return;
            // The request stays with its poster and is not deleted here. The mutex is held while
            // the box is up and until the case returns, so a waiter on the condition cannot resume
            // before shown, answer, error and done are all written.
            std::lock_guard<std::mutex> lock(request->mutex);
            request->shown = ui.showMessageBox(request->box, request->answer, request->error);
            request->done = true;
            request->condition.notify_all();
            return;
        }
        // An unknown code is ignored, though dispatch() still counts the event as handled.
        default:
            return;
    }
}

bool MainLoop::isMainThread() {
    std::thread::id main = g_mainThread.load();
    // A default id means that no thread has been marked yet, and then the answer is false for
    // every caller.
    return main != std::thread::id() && main == std::this_thread::get_id();
}

void MainLoop::markMainThread() { g_mainThread.store(std::this_thread::get_id()); }

void MainLoop::setSessionThreadStarter(SessionThreadStarter* handler) { g_starter.store(handler); }
void MainLoop::setConnectionDialogHandler(ConnectionDialogHandler* handler) {
    g_connectionDialog.store(handler);
}
void MainLoop::setSecurityAlertHandler(SecurityAlertHandler* handler) { g_securityAlert.store(handler); }
void MainLoop::setInputHandler(InputHandler* handler) { g_input.store(handler); }

InputHandler* MainLoop::getInputHandler() { return g_input.load(); }
void MainLoop::setScreenChangeHandler(ScreenChangeHandler* handler) { g_screenChange.store(handler); }
void MainLoop::setRedrawHandler(RedrawHandler* handler) { g_redraw.store(handler); }

/*
 * Runs the main loop against an in-memory event queue and records the boxes and windows it is
 * asked to show. Posted events, quits and channel events all enter through inject, and leave
 * through waitEvent when the loop runs or through drain when the test steps it. Message boxes take
 * their answers from a second queue. One mutex guards the queues and records, so it is released
 * before calls into the main loop or the reconnect handler, which may come back here.
 */
#include "ScriptedUI.h"

#include "CustomEventTypes.h"
#include "MainLoop.h"
#include "ReconnectBox.h"

namespace {

// Writes the state of the box into a record shared with ScriptedUI, which keeps it after the view
// is gone. The mutex is borrowed, so the ScriptedUI must outlive the view.
class ScriptedReconnectView : public ReconnectBoxView {
public:
    ScriptedReconnectView(std::shared_ptr<ScriptedUI::ReconnectRecord> record, std::mutex& mutex)
        : record_(std::move(record)), mutex_(mutex) {
        // Set without locking because createReconnectBox already holds this same mutex while it
        // constructs the view; locking again would deadlock.
        record_->view = this;
    }
    ~ScriptedReconnectView() override {
        std::lock_guard<std::mutex> lock(mutex_);
        record_->open = false;
        // With the view null, a later clickCancel on this box does nothing.
        record_->view = nullptr;
    }
    void setButtonTitle(const std::string& title) override {
        std::lock_guard<std::mutex> lock(mutex_);
        record_->buttonTitle = title;
    }
    void setButtonEnabled(bool enabled) override {
        std::lock_guard<std::mutex> lock(mutex_);
        record_->buttonEnabled = enabled;
    }

private:
    std::shared_ptr<ScriptedUI::ReconnectRecord> record_;
    std::mutex& mutex_;
};

// Channel events become the main loop's channel events in this back end's queue.
class ScriptedHandOver : public CS_MainThreadHandOver {
public:
    explicit ScriptedHandOver(ScriptedUI& ui) : ui_(ui) {}
    bool postChannelEvent(const CS_ChannelEvent& event) override {
        // Before registration there is no channel event number to post under, so the post is
        // refused.
        if (!CustomEventTypes::isRegistered()) return false;
        // The record travels in data2, which is where the destructor looks for records left in the
        // queue.
        return ui_.postEvent(CustomEventTypes::channelEvent(), event.code, event.processor, event.record);
    }

private:
    ScriptedUI& ui_;
};

}  // namespace

ScriptedUI::ScriptedUI(bool install) {
    if (install) {
        previous_ = UiBackEnd::install(this);
        installed_ = true;
    }
}

ScriptedUI::~ScriptedUI() {
    // The reconnect box may still hold one of this back end's views.
    showReconnectBox(0, nullptr, nullptr, 0);
    // An instance made with install false never replaced a back end, so it has none to restore.
    if (installed_) UiBackEnd::install(previous_);
    if (handOver_) {
        // A hand-over that someone else installed later is left in place.
        if (CS_MainThreadHandOver::get() == handOver_.get())
            CS_MainThreadHandOver::install(previousHandOver_);
        // Records of channel events the loop never ran are this queue's to free.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const MainLoopEvent& event : queue_)
            if (CustomEventTypes::isRegistered() && event.type == CustomEventTypes::channelEvent())
                delete static_cast<CS_ChannelEventRecord*>(event.data2);
        queue_.clear();
    }
}

void ScriptedUI::deliverChannelEvents() {
    // A second call must not install again, or the hand-over saved for restoring would be lost.
    if (handOver_) return;
    handOver_.reset(new ScriptedHandOver(*this));
    previousHandOver_ = CS_MainThreadHandOver::install(handOver_.get());
}

void ScriptedUI::answerNext(Outcome outcome, int32_t buttonId) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back({outcome, buttonId});
}

// Takes the mutex itself, so it must be called without it. Waking the waiters lets a worker's
// event end a blocked waitEvent.
void ScriptedUI::inject(const MainLoopEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(event);
    wake_.notify_all();
}

int ScriptedUI::runLoopUntilQuit(int argc, char** argv) {
    // Posters may already hold the numbers: register once per process.
    if (!CustomEventTypes::isRegistered() && !MainLoop::registerEvents(*this)) return -1;
    return MainLoop::run(*this, argc, argv);
}

// Takes one event at a time and dispatches it unlocked, so events posted by a handler are run in
// the same call. When dispatch returns false the events behind that one stay queued.
bool ScriptedUI::drain(int argc, char** argv) {
    MainLoop::markMainThread();
    for (;;) {
        MainLoopEvent event;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) return true;
            event = queue_.front();
            queue_.pop_front();
        }
        if (!MainLoop::dispatch(*this, event, argc, argv)) return false;
    }
}

std::vector<ScriptedUI::ShownBox> ScriptedUI::boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::vector<ScriptedUI::ShownWindow> ScriptedUI::windows() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_;
}

// Returns copies, so a copied view pointer is not cleared when its box closes later; use
// clickCancel to reach the live view.
std::vector<ScriptedUI::ReconnectRecord> ScriptedUI::reconnectBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ReconnectRecord> out;
    for (const auto& r : reconnects_) out.push_back(*r);
    return out;
}

// The click is made after the lock is released, because a handler that changes the button's title
// or state takes the same mutex. An index past the end is ignored.
void ScriptedUI::clickCancel(size_t index) {
    ReconnectBoxView* view = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < reconnects_.size()) view = reconnects_[index]->view;
    }
    if (view != nullptr)
        ReconnectMessageBox_ControlHandler::buttonClicked(view, ReconnectBoxView::kCancelIdentifier);
}

bool ScriptedUI::registerEvents(uint32_t count, uint32_t& base, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!registrationError_.empty()) {
        error = registrationError_;
        return false;
    }
    // Ranges follow each other without gaps: starting from 0x8000, a request for 3 gets 0x8000 and
    // the next one gets 0x8003.
    base = nextBase_;
    nextBase_ += count;
    return true;
}

bool ScriptedUI::postEvent(uint32_t type, int32_t code, void* data1, void* data2) {
    MainLoopEvent e;
    e.type = type;
    e.code = code;
    e.data1 = data1;
    e.data2 = data2;
    inject(e);
    return true;
}

bool ScriptedUI::postQuit() {
    MainLoopEvent e;
    e.type = MainLoopEvent::kQuit;
    inject(e);
    return true;
}

bool ScriptedUI::waitEvent(MainLoopEvent& event, std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Scripted failures come before queued events and do not consume them: after failWaits(2) with
    // one event queued, two calls fail and the third returns the event.
    if (failWaits_ > 0) {
        --failWaits_;
        ++waitFailures_;
        error = "scripted: no video";
        return false;
    }
    // Blocks without a time limit, so some thread must post an event or a quit.
    wake_.wait(lock, [this] { return !queue_.empty(); });
    event = queue_.front();
    queue_.pop_front();
    return true;
}

bool ScriptedUI::filterEvent(const MainLoopEvent&) { return false; }

void ScriptedUI::shutdown() {}

bool ScriptedUI::showMessageBox(const MessageBoxSpec& box, int32_t& answer, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is chosen, so a box that cannot be shown is listed too.
    boxes_.push_back({box, MainLoop::isMainThread()});
    // Without a scripted answer, the box reports button id 0 as chosen.
    Answer a{kChooseButton, 0};
    if (!answers_.empty()) {
        a = answers_.front();
        answers_.pop_front();
    }
    switch (a.outcome) {
        case kCannotShow:
            error = "scripted: no display";
            return false;
        case kCloseWithoutButton:
            answer = -1;
            return true;
        case kChooseButton:
        default:
            answer = a.id;
            return true;
    }
}

void* ScriptedUI::createWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                               uint32_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back({title, x, y, width, height, flags});
    // The request is already recorded here, so a test can inspect windows that failed. A failure
    // uses up no handle: the first window made gets 0x1001 either way.
    if (failWindows_) return nullptr;
    // A distinct non-null handle per window; never dereferenced.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + ++windowHandles_));
}

std::unique_ptr<ReconnectBoxView> ScriptedUI::createReconnectBox(const std::string& title,
                                                                 const std::string& text) {
    auto record = std::make_shared<ReconnectRecord>();
    record->title = title;
    record->text = text;
    std::lock_guard<std::mutex> lock(mutex_);
    // The list shares the record with the view, so later title and state changes show up in
    // reconnectBoxes().
    reconnects_.push_back(record);
    return std::make_unique<ScriptedReconnectView>(record, mutex_);
}

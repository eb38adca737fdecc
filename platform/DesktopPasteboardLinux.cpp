#include "DesktopPasteboardLinux.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "MainThreadExecutor.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kReadMs = 2000;
constexpr int kOwnChangeWaitMs = 2000;

}  // namespace

namespace {

// One call on the main thread, waited for at most a time limit: the main
// thread may itself be waiting for the poll thread to end (a stop request), so
// the call runs from a helper thread that may outlive the wait.
template <class T>
std::optional<T> onMainThread(std::function<T()> work, uint32_t timeoutMs) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        bool finished = false;
    };
    auto state = std::make_shared<State>();
    std::thread([state, work] {
        std::optional<T> result;
        try {
            MainThreadExecutor::runAndWait([&] { result = work(); });
        } catch (...) {
        }
        std::lock_guard<std::mutex> guard(state->mutex);
        state->result = std::move(result);
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->finished; }))
        return std::nullopt;
    return state->result;
}

}  // namespace

DesktopPasteboardLinux::TextAccess DesktopPasteboardLinux::sdlText() {
    TextAccess access;
    access.read = []() -> std::optional<std::string> {
        std::optional<std::optional<std::string>> text = onMainThread<std::optional<std::string>>(
            []() -> std::optional<std::string> {
                if (!SDL_HasClipboardText()) return std::nullopt;
                char* got = SDL_GetClipboardText();
                if (got == nullptr) return std::nullopt;
                std::string copy(got);
                SDL_free(got);
                return copy;
            },
            veltrane::TimeScale::scaled(kReadMs));
        return text ? *text : std::nullopt;
    };
    access.write = [](const std::string& utf8) {
        std::optional<bool> ok = onMainThread<bool>(
            [utf8] { return SDL_SetClipboardText(utf8.c_str()) == 0; }, veltrane::TimeScale::scaled(kReadMs));
        return ok.value_or(false);
    };
    access.askOwnerFirst = true;
    return access;
}

DesktopPasteboardLinux::DesktopPasteboardLinux(TextAccess text) : m_text(std::move(text)) {}

bool DesktopPasteboardLinux::open(const char* displayName) { return m_images.open(displayName); }

int64_t DesktopPasteboardLinux::changeCount() { return m_images.changeCount() - m_own.load(); }

std::optional<std::string> DesktopPasteboardLinux::readString() {
    if (!m_text.read) return std::nullopt;
    if (m_text.askOwnerFirst &&
        m_images.textOffered(veltrane::TimeScale::scaled(kReadMs)) == X11ImageSelection::TextOffer::Absent)
        return std::nullopt;
    std::optional<std::string> text = m_text.read();
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<ClipboardPixels> DesktopPasteboardLinux::readImage() {
    return m_images.readImage(veltrane::TimeScale::scaled(kReadMs));
}

bool DesktopPasteboardLinux::absorb(const std::function<bool()>& write) {
    const int64_t before = m_images.changeCount();
    const bool ok = write();
    if (ok) {
        // The owner change of the client's own write arrives as an event soon after.
        for (int waited = 0; waited < kOwnChangeWaitMs && m_images.changeCount() == before; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_own += m_images.changeCount() - before;
    return ok;
}

int64_t DesktopPasteboardLinux::clear() {
    // Taking the selection with nothing on offer also ends what SDL or another
    // client offered: no earlier local text stays readable once the host owns it.
    absorb([this] { return m_images.offerNothing(); });
    return changeCount();
}

bool DesktopPasteboardLinux::writeString(const std::string& utf8) {
    if (!m_text.write) return false;
    return absorb([&] { return m_text.write(utf8); });
}

bool DesktopPasteboardLinux::writeImage(const ClipboardPixels& pixels) {
    return absorb([&] { return m_images.ownImage(pixels); });
}

void installDesktopClipboard() {
    setClipboardPasteboardFactory([]() -> std::shared_ptr<ClipboardPasteboard> {
        auto desktop = std::make_shared<DesktopPasteboardLinux>();
        if (!desktop->open()) return nullptr;
        return desktop;
    });
}

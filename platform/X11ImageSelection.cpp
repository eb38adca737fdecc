#include "X11ImageSelection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "PngImageCodec.h"

struct X11ImageSelection::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, png = 0, property = 0;
    int fixesEvent = 0;
    int wake[2] = {-1, -1};
    std::vector<uint8_t> offered;  // PNG bytes while we own the selection
    bool owning = false;
    // The pending read, answered by the next SelectionNotify.
    std::shared_ptr<std::promise<std::optional<std::vector<uint8_t>>>> pending;
};

X11ImageSelection::X11ImageSelection() = default;

X11ImageSelection::~X11ImageSelection() { close(); }

bool X11ImageSelection::open(const char* displayName) {
    if (m_impl != nullptr) return true;
    std::unique_ptr<Impl> impl(new Impl());
    impl->display = XOpenDisplay(displayName);
    if (impl->display == nullptr) return false;
    int fixesError = 0;
    if (!XFixesQueryExtension(impl->display, &impl->fixesEvent, &fixesError) ||
        pipe2(impl->wake, O_CLOEXEC) != 0) {
        XCloseDisplay(impl->display);
        return false;
    }
    Display* d = impl->display;
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->png = XInternAtom(d, "image/png", False);
    impl->property = XInternAtom(d, "ZV_CLIPBOARD_IMAGE", False);
    XFixesSelectSelectionInput(d, impl->window, impl->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    m_impl = impl.release();
    m_stop = false;
    m_thread = std::thread([this] { eventThread(); });
    return true;
}

void X11ImageSelection::close() {
    if (m_impl == nullptr) return;
    m_stop = true;
    post([] {});
    if (m_thread.joinable()) m_thread.join();
    if (m_impl->pending) m_impl->pending->set_value(std::nullopt);
    XDestroyWindow(m_impl->display, m_impl->window);
    XCloseDisplay(m_impl->display);
    ::close(m_impl->wake[0]);
    ::close(m_impl->wake[1]);
    delete m_impl;
    m_impl = nullptr;
}

void X11ImageSelection::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    const char byte = 1;
    if (m_impl != nullptr) (void)!write(m_impl->wake[1], &byte, 1);
}

std::optional<ClipboardPixels> X11ImageSelection::readImage(uint32_t timeoutMs) {
    if (m_impl == nullptr) return std::nullopt;
    auto promise = std::make_shared<std::promise<std::optional<std::vector<uint8_t>>>>();
    std::future<std::optional<std::vector<uint8_t>>> answer = promise->get_future();
    post([this, promise] {
        Impl& x = *m_impl;
        if (x.owning) {
            promise->set_value(x.offered);
            return;
        }
        // One read at a time: a newer one replaces an unanswered one.
        if (x.pending) x.pending->set_value(std::nullopt);
        x.pending = promise;
        XConvertSelection(x.display, x.clipboard, x.png, x.property, x.window, CurrentTime);
        XFlush(x.display);
    });
    if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        post([this, promise] {
            if (m_impl->pending == promise) {
                m_impl->pending->set_value(std::nullopt);
                m_impl->pending.reset();
            }
        });
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> file = answer.get();
    if (!file || file->empty()) return std::nullopt;
    return PngImageCodec::decode(file->data(), file->size());
}

bool X11ImageSelection::ownImage(const ClipboardPixels& pixels) {
    if (m_impl == nullptr) return false;
    std::vector<uint8_t> file = PngImageCodec::encode(pixels);
    if (file.empty()) return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> owned = done->get_future();
    post([this, done, file] {
        Impl& x = *m_impl;
        x.offered = file;
        XSetSelectionOwner(x.display, x.clipboard, x.window, CurrentTime);
        x.owning = XGetSelectionOwner(x.display, x.clipboard) == x.window;
        done->set_value(x.owning);
    });
    return owned.wait_for(std::chrono::seconds(5)) == std::future_status::ready && owned.get();
}

bool X11ImageSelection::dropImage() {
    if (m_impl == nullptr) return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> dropped = done->get_future();
    post([this, done] {
        Impl& x = *m_impl;
        const bool owned = x.owning;
        if (owned) XSetSelectionOwner(x.display, x.clipboard, None, CurrentTime);
        x.owning = false;
        x.offered.clear();
        XFlush(x.display);
        done->set_value(owned);
    });
    return dropped.wait_for(std::chrono::seconds(5)) == std::future_status::ready && dropped.get();
}

void X11ImageSelection::eventThread() {
    Impl& x = *m_impl;
    const int fd = ConnectionNumber(x.display);
    while (!m_stop.load()) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
        while (XPending(x.display) > 0) {
            XEvent event;
            XNextEvent(x.display, &event);
            if (event.type == x.fixesEvent + XFixesSelectionNotify) {
                ++m_changes;
            } else if (event.type == SelectionClear) {
                x.owning = false;
                x.offered.clear();
            } else if (event.type == SelectionNotify && x.pending) {
                std::optional<std::vector<uint8_t>> file;
                if (event.xselection.property != None) {
                    Atom type = None;
                    int format = 0;
                    unsigned long items = 0, left = 0;
                    unsigned char* bytes = nullptr;
                    // At most the clipboard's limit; an incremental transfer is not taken.
                    if (XGetWindowProperty(x.display, x.window, x.property, 0, (64 << 20) / 4, True,
                                           AnyPropertyType, &type, &format, &items, &left,
                                           &bytes) == Success &&
                        bytes != nullptr && format == 8 && type == x.png && left == 0) {
                        file = std::vector<uint8_t>(bytes, bytes + items);
                    }
                    if (bytes != nullptr) XFree(bytes);
                }
                x.pending->set_value(std::move(file));
                x.pending.reset();
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& req = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = req.display;
                reply.requestor = req.requestor;
                reply.selection = req.selection;
                reply.target = req.target;
                reply.time = req.time;
                reply.property = None;
                const Atom property = req.property != None ? req.property : req.target;
                const long maxBytes = XMaxRequestSize(x.display) * 4 - 64;
                if (x.owning && req.target == x.targets) {
                    Atom offered[] = {x.targets, x.png};
                    XChangeProperty(x.display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(offered), 2);
                    reply.property = property;
                } else if (x.owning && req.target == x.png &&
                           static_cast<long>(x.offered.size()) <= maxBytes) {
                    XChangeProperty(x.display, req.requestor, property, x.png, 8, PropModeReplace,
                                    x.offered.data(), static_cast<int>(x.offered.size()));
                    reply.property = property;
                }
                XSendEvent(x.display, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            }
        }
        XFlush(x.display);
        pollfd fds[2] = {{fd, POLLIN, 0}, {x.wake[0], POLLIN, 0}};
        if (poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
            char drain[64];
            (void)!read(x.wake[0], drain, sizeof drain);
        }
    }
}

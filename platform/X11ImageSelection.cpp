/*
 * Reads images from the X11 clipboard and offers images on it, over a connection and a thread of
 * its own. The public calls queue a task with post, which wakes eventThread through a pipe, and
 * then wait on a future. Reads, transfers and ownership are handled on that thread alone until
 * close has joined it, so this state needs no lock. handleEvent tries one image format after
 * another and collects incremental pieces; it also answers other clients, sending large files
 * piece by piece as they delete the property.
 */
#include "X11ImageSelection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <set>

#include "BmpImageCodec.h"
#include "PngImageCodec.h"
#include "TimeScale.h"

namespace {

// The largest file taken from another client: an image record the host can
// take, with room for a file header.
constexpr size_t kMaxFileBytes = (size_t{64} << 20) + 4096;
// The usual piece of an incremental transfer; smaller when the server's
// requests are smaller.
constexpr size_t kMaxPiece = 256 * 1024;
// A requestor that stops taking pieces for this long is given up.
constexpr uint32_t kTransferIdleMs = 10000;

// Shared and immutable, so a running transfer keeps its file alive after the offer has been
// replaced or cleared.
typedef std::shared_ptr<const std::vector<uint8_t>> Bytes;

// Errors on the selection's own connections come from requestors that went
// away during a transfer; Xlib's default handler would end the program.
std::mutex g_errorMutex;
// Guarded by g_errorMutex, as is g_previousHandler.
std::set<Display*> g_ownDisplays;
XErrorHandler g_previousHandler = nullptr;
std::once_flag g_handlerOnce;

// Xlib has one error handler per process, so errors from other connections are passed on to the
// handler found at installation. That one runs after the lock is released, because the mutex is
// not recursive and the handler may lead back here.
int onXError(Display* display, XErrorEvent* error) {
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> guard(g_errorMutex);
        if (g_ownDisplays.count(display) != 0) return 0;
        previous = g_previousHandler;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

// The handler is installed once and stays; opening again only adds the new display to the set.
void watchErrors(Display* display) {
    std::call_once(g_handlerOnce, [] {
        XErrorHandler previous = XSetErrorHandler(&onXError);
        std::lock_guard<std::mutex> guard(g_errorMutex);
        g_previousHandler = previous;
    });
    std::lock_guard<std::mutex> guard(g_errorMutex);
    g_ownDisplays.insert(display);
}

void unwatchErrors(Display* display) {
    std::lock_guard<std::mutex> guard(g_errorMutex);
    g_ownDisplays.erase(display);
}

// A file as received, still encoded; bmp selects the decoder.
struct Fetched {
    bool bmp = false;
    std::vector<uint8_t> bytes;
};
typedef std::promise<std::optional<Fetched>> FetchPromise;

// Turns an exception from get into nullopt. For a future that itself holds an optional, the outer
// level tells whether there was an answer and the inner one whether there was an image.
template <class T>
std::optional<T> take(std::future<T>& future) {
    try {
        return future.get();
    } catch (...) {
        // The selection closed before answering.
        return std::nullopt;
    }
}

}  // namespace

struct X11ImageSelection::Impl {
    // One read of the selection: its targets in order of preference, and the
    // pieces so far when the owner sends incrementally.
    struct Read {
        // Also identifies the read: a caller that timed out cancels it only if this is still its
        // own promise.
        std::shared_ptr<FetchPromise> promise;
        std::vector<Atom> targets;
        // Already one past the target being waited for.
        size_t next = 0;
        Atom target = None;
        bool incremental = false;
        // None until the first piece with data arrives; later pieces must have the same type.
        Atom pieceType = None;
        std::vector<uint8_t> bytes;
    };
    // One incremental transfer to a requestor.
    struct Outgoing {
        Window requestor;
        Atom property;
        Atom type;
        Bytes bytes;
        // Reaches the file size one step before the end, as an empty piece still has to follow.
        size_t sent;
        // When the requestor last took a piece; eventThread measures idleness from here.
        std::chrono::steady_clock::time_point last;
    };

    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, png = 0, bmp = 0, incr = 0, property = 0, targetsProperty = 0;
    std::vector<Atom> textTargets;
    int fixesEvent = 0;
    // The read end, polled by eventThread, then the write end used by post.
    int wake[2] = {-1, -1};
    size_t piece = kMaxPiece;
    bool owning = false;
    // The files on offer while we own the selection; none when offering nothing.
    Bytes offeredPng, offeredBmp;
    std::unique_ptr<Read> read;
    // The pending question for the owner's targets.
    std::shared_ptr<std::promise<TextOffer>> targetsQuery;
    // Pieces of a given-up incremental read are still taken, and dropped, until
    // the owner ends it, so that its pieces do not mix with the next read.
    bool draining = false;
    std::vector<Outgoing> outgoing;

    void finishRead(std::optional<Fetched> result) {
        if (!read) return;
        // An owner that is halfway through its pieces cannot be told to stop, so the rest has to
        // be taken and thrown away.
        if (read->incremental && !result) draining = true;
        // The read is dropped right after its answer, since setting a promise twice would throw.
        read->promise->set_value(std::move(result));
        read.reset();
    }

    // Asks the owner for the next target; gives up when none is left.
    void requestNext() {
        if (!read) return;
        if (read->next >= read->targets.size()) {
            finishRead(std::nullopt);
            return;
        }
        // With an owner that has neither format, PNG is asked for first and next becomes 1, then
        // BMP and next becomes 2; the following call finds next equal to the list size and ends
        // the read without an image.
        read->target = read->targets[read->next++];
        XConvertSelection(display, clipboard, read->target, property, window, CurrentTime);
    }

    // Event selection belongs to the requestor's window, not to one transfer, so it is switched
    // off only when no other transfer to that window is left.
    void endTransfer(size_t index) {
        const Window requestor = outgoing[index].requestor;
        outgoing.erase(outgoing.begin() + static_cast<std::ptrdiff_t>(index));
        for (const Outgoing& o : outgoing)
            if (o.requestor == requestor) return;
        XSelectInput(display, requestor, NoEventMask);
    }
};

X11ImageSelection::X11ImageSelection() = default;

X11ImageSelection::~X11ImageSelection() { close(); }

bool X11ImageSelection::open(const char* displayName) {
    // Opening twice keeps the first connection, whatever name is given the second time.
    if (m_impl != nullptr) return true;
    std::unique_ptr<Impl> impl(new Impl());
    impl->display = XOpenDisplay(displayName);
    if (impl->display == nullptr) return false;
    int fixesError = 0;
    // The pipe is created last, so neither failure leaves descriptors to close.
    if (!XFixesQueryExtension(impl->display, &impl->fixesEvent, &fixesError) ||
        pipe2(impl->wake, O_CLOEXEC) != 0) {
        XCloseDisplay(impl->display);
        return false;
    }
    Display* d = impl->display;
    watchErrors(d);
    // Never mapped; it serves only as requestor and as selection owner.
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->png = XInternAtom(d, "image/png", False);
    impl->bmp = XInternAtom(d, "image/bmp", False);
    impl->incr = XInternAtom(d, "INCR", False);
    impl->property = XInternAtom(d, "ZV_CLIPBOARD_IMAGE", False);
    // A property of its own keeps the list of targets from overwriting image data that is arriving
    // at the same time.
    impl->targetsProperty = XInternAtom(d, "ZV_CLIPBOARD_TARGETS", False);
    for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "text/plain", "text/plain;charset=utf-8"})
        impl->textTargets.push_back(XInternAtom(d, name, False));
    // Returns 0 when the server lacks big requests. Both calls count in units of 4 bytes.
    long maxRequest = XExtendedMaxRequestSize(d);
    if (maxRequest == 0) maxRequest = XMaxRequestSize(d);
    // Room for the request's own fields.
    const size_t requestBytes = static_cast<size_t>(maxRequest) * 4;
    // A limit of 65535 units is 262140 bytes, which leaves pieces of 261116 bytes after the
    // reserve; larger limits are capped at kMaxPiece.
    impl->piece = requestBytes > 2048 ? std::min(kMaxPiece, requestBytes - 1024) : 1024;
    // Pieces of an incremental read are announced by property changes on this window.
    XSelectInput(d, impl->window, PropertyChangeMask);
    XFixesSelectSelectionInput(d, impl->window, impl->clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(d);
    // Both members must be set before the thread starts: eventThread uses m_impl at once, and
    // close leaves m_stop true.
    m_impl = impl.release();
    m_stop = false;
    m_thread = std::thread([this] { eventThread(); });
    return true;
}

void X11ImageSelection::close() {
    if (m_impl == nullptr) return;
    m_stop = true;
    // The empty task merely wakes the thread from poll; m_stop is set first so that the woken loop
    // sees it.
    post([] {});
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.clear();
    }
    // With the thread joined, this thread may touch the state. Settling both promises spares a
    // waiting caller the rest of its time limit.
    m_impl->finishRead(std::nullopt);
    if (m_impl->targetsQuery) m_impl->targetsQuery->set_value(TextOffer::Unknown);
    XDestroyWindow(m_impl->display, m_impl->window);
    XCloseDisplay(m_impl->display);
    // Comes after the connection is closed, because closing can still deliver errors that onXError
    // has to recognise as its own.
    unwatchErrors(m_impl->display);
    ::close(m_impl->wake[0]);
    ::close(m_impl->wake[1]);
    delete m_impl;
    m_impl = nullptr;
}

// The task is queued before the byte is written, so the woken thread is sure to find it. Tasks run
// in the order they were posted.
void X11ImageSelection::post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    const char byte = 1;
    // The result can be ignored: eventThread sleeps for at most a second and then looks at the
    // queue anyway.
    if (m_impl != nullptr) (void)!write(m_impl->wake[1], &byte, 1);
}

std::optional<ClipboardPixels> X11ImageSelection::readImage(uint32_t timeoutMs) {
    if (m_impl == nullptr) return std::nullopt;
    // Held by shared_ptr because std::function needs a copyable callable and a promise can only be
    // moved.
    auto promise = std::make_shared<FetchPromise>();
    std::future<std::optional<Fetched>> answer = promise->get_future();
    post([this, promise] {
        Impl& x = *m_impl;
        if (x.owning) {
            // Our own image, without a round trip through the server.
            if (x.offeredPng)
                promise->set_value(Fetched{false, *x.offeredPng});
            else
                promise->set_value(std::nullopt);
            return;
        }
        // One read at a time: a newer one replaces an unanswered one.
        x.finishRead(std::nullopt);
        x.draining = false;
        x.read.reset(new Impl::Read());
        x.read->promise = promise;
        x.read->targets = {x.png, x.bmp};
        x.requestNext();
    });
    // A transfer in pieces may take longer than the limit as long as pieces arrive.
    int64_t seen = m_progress.load();
    // The limit applies to silence, not to the whole read: with 500 ms and a piece every 300 ms
    // the wait goes on, while 500 ms without any piece ends it.
    while (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        const int64_t now = m_progress.load();
        if (now != seen) {
            seen = now;
            continue;
        }
        // The read belongs to the event thread, so giving up is posted too. The comparison keeps a
        // late cancellation from ending a newer caller's read.
        post([this, promise] {
            if (m_impl->read && m_impl->read->promise == promise) m_impl->finishRead(std::nullopt);
        });
        return std::nullopt;
    }
    std::optional<std::optional<Fetched>> got = take(answer);
    // An empty file counts as no image, just like a refusal or a missing answer.
    if (!got || !*got || (*got)->bytes.empty()) return std::nullopt;
    const Fetched& file = **got;
    return file.bmp ? BmpImageCodec::decode(file.bytes.data(), file.bytes.size())
                    : PngImageCodec::decode(file.bytes.data(), file.bytes.size());
}

// Absent is a definite answer: nobody owns the selection, we do, or the owner's list holds no text
// target. A timeout, a refusal or an unreadable list gives Unknown.
X11ImageSelection::TextOffer X11ImageSelection::textOffered(uint32_t timeoutMs) {
    if (m_impl == nullptr) return TextOffer::Unknown;
    auto promise = std::make_shared<std::promise<TextOffer>>();
    std::future<TextOffer> answer = promise->get_future();
    post([this, promise] {
        Impl& x = *m_impl;
        // This owner never offers text; without an owner there is none.
        if (x.owning || XGetSelectionOwner(x.display, x.clipboard) == None) {
            promise->set_value(TextOffer::Absent);
            return;
        }
        // Only one question can be open; the earlier caller is answered now instead of waiting out
        // its limit.
        if (x.targetsQuery) x.targetsQuery->set_value(TextOffer::Unknown);
        x.targetsQuery = promise;
        XConvertSelection(x.display, x.clipboard, x.targets, x.targetsProperty, x.window, CurrentTime);
    });
    if (answer.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        post([this, promise] {
            // A newer question may have taken the place of this one and must stay open.
            if (m_impl->targetsQuery == promise) {
                m_impl->targetsQuery->set_value(TextOffer::Unknown);
                m_impl->targetsQuery.reset();
            }
        });
        return TextOffer::Unknown;
    }
    return take(answer).value_or(TextOffer::Unknown);
}

bool X11ImageSelection::ownImage(const ClipboardPixels& pixels) {
    if (m_impl == nullptr) return false;
    // Encoding happens on the caller's thread, so a large image does not hold up the event loop.
    auto png = std::make_shared<const std::vector<uint8_t>>(PngImageCodec::encode(pixels));
    auto bmp = std::make_shared<const std::vector<uint8_t>>(BmpImageCodec::encode(pixels));
    if (png->empty() || bmp->empty()) return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> owned = done->get_future();
    post([this, done, png, bmp] {
        Impl& x = *m_impl;
        x.offeredPng = png;
        x.offeredBmp = bmp;
        XSetSelectionOwner(x.display, x.clipboard, x.window, CurrentTime);
        // XSetSelectionOwner reports no result, so ownership is confirmed by asking the server,
        // which also sends the request on its way.
        x.owning = XGetSelectionOwner(x.display, x.clipboard) == x.window;
        done->set_value(x.owning);
    });
    // False after five seconds means unconfirmed rather than refused: the queued task may still
    // run later.
    return owned.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
           take(owned).value_or(false);
}

// Takes the selection without any file, which replaces whatever another client was offering. Image
// requests are then refused and text requests answered with empty text.
bool X11ImageSelection::offerNothing() {
    if (m_impl == nullptr) return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> owned = done->get_future();
    post([this, done] {
        Impl& x = *m_impl;
        x.offeredPng.reset();
        x.offeredBmp.reset();
        XSetSelectionOwner(x.display, x.clipboard, x.window, CurrentTime);
        x.owning = XGetSelectionOwner(x.display, x.clipboard) == x.window;
        done->set_value(x.owning);
    });
    return owned.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
           take(owned).value_or(false);
}

void X11ImageSelection::eventThread() {
    Impl& x = *m_impl;
    const int fd = ConnectionNumber(x.display);
    while (!m_stop.load()) {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Swapped out so that the tasks run without the lock and post never waits for one of
            // them.
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
        // Xlib may already hold events it has read from the socket, and poll would not report
        // those, so its queue is emptied before sleeping.
        while (XPending(x.display) > 0) {
            XEvent event;
            XNextEvent(x.display, &event);
            handleEvent(&event);
        }
        const auto now = std::chrono::steady_clock::now();
        const auto idle = std::chrono::milliseconds(veltrane::TimeScale::scaled(kTransferIdleMs));
        int waitMs = 1000;
        // Runs backwards because endTransfer erases the entry at i.
        for (size_t i = x.outgoing.size(); i-- > 0;) {
            const auto since = now - x.outgoing[i].last;
            if (since > idle) {
                x.endTransfer(i);
            } else {
                // The cast rounds down, so 0.4 ms left would give 0 and make the loop spin; adding
                // 1 sleeps just past the limit instead.
                const auto rest =
                    std::chrono::duration_cast<std::chrono::milliseconds>(idle - since).count() + 1;
                waitMs = std::min<int>(waitMs, static_cast<int>(rest));
            }
        }
        // Requests made in this pass would otherwise sit in the buffer while the thread sleeps.
        XFlush(x.display);
        pollfd fds[2] = {{fd, POLLIN, 0}, {x.wake[0], POLLIN, 0}};
        if (poll(fds, 2, waitMs) > 0 && (fds[1].revents & POLLIN)) {
            // The number of bytes does not matter, as one pass takes the whole queue. Any beyond
            // 64 just make the next poll return at once.
            char drain[64];
            (void)!read(x.wake[0], drain, sizeof drain);
        }
    }
}

// Needs an open targetsQuery, which the caller has checked, and always settles it.
void X11ImageSelection::answerTargets() {
    Impl& x = *m_impl;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* bytes = nullptr;
    TextOffer offer = TextOffer::Unknown;
    // The length counts units of 4 bytes, so up to 4096 atoms are read; the property is deleted
    // once it has been read in full.
    if (XGetWindowProperty(x.display, x.window, x.targetsProperty, 0, 4096, True, AnyPropertyType, &type,
                           &format, &items, &left, &bytes) == Success &&
        type == XA_ATOM && format == 32 && bytes != nullptr) {
        // Xlib hands out format 32 data as an array of long, whatever the size of long, which
        // matches Atom.
        const Atom* listed = reinterpret_cast<const Atom*>(bytes);
        offer = TextOffer::Absent;
        for (unsigned long i = 0; i < items; ++i)
            if (std::find(x.textTargets.begin(), x.textTargets.end(), listed[i]) != x.textTargets.end())
                offer = TextOffer::Present;
    }
    if (bytes != nullptr) XFree(bytes);
    x.targetsQuery->set_value(offer);
    x.targetsQuery.reset();
}

void X11ImageSelection::handleEvent(void* raw) {
    Impl& x = *m_impl;
    XEvent& event = *static_cast<XEvent*>(raw);
    if (event.type == x.fixesEvent + XFixesSelectionNotify) {
        // Counts changes of the clipboard's owner, the ones made by ownImage and offerNothing
        // included.
        ++m_changes;
    } else if (event.type == SelectionClear) {
        // Another client has taken the selection. Transfers already running hold their own
        // reference to the file and carry on.
        x.owning = false;
        x.offeredPng.reset();
        x.offeredBmp.reset();
    } else if (event.type == SelectionNotify) {
        const XSelectionEvent& ev = event.xselection;
        if (ev.requestor == x.window && ev.target == x.targets && ev.property == x.targetsProperty &&
            x.targetsQuery) {
            answerTargets();
            return;
        }
        if (ev.requestor == x.window && ev.target == x.targets && x.targetsQuery) {
            // An owner that lists no targets.
            x.targetsQuery->set_value(TextOffer::Unknown);
            x.targetsQuery.reset();
            return;
        }
        // Drops an answer for a target that is no longer being waited for.
        if (!x.read || ev.requestor != x.window || ev.target != x.read->target) return;
        // None is the owner's refusal of this target.
        if (ev.property == None) {
            x.requestNext();
            return;
        }
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* bytes = nullptr;
        const bool got =
            XGetWindowProperty(x.display, x.window, x.property, 0, (kMaxFileBytes + 3) / 4, True,
                               AnyPropertyType, &type, &format, &items, &left, &bytes) == Success;
        // Frees the data on each way out, the early ones included.
        std::unique_ptr<unsigned char, int (*)(void*)> owned(bytes, &XFree);
        if (!got) {
            x.requestNext();
        } else if (left != 0) {
            // Larger than anything the host could take.
            XDeleteProperty(x.display, x.window, x.property);
            x.finishRead(std::nullopt);
        } else if (type == x.incr) {
            // The owner sends pieces once the property is gone (the read deleted it).
            const unsigned long announced = format == 32 && items >= 1 && bytes != nullptr
                                                ? reinterpret_cast<unsigned long*>(bytes)[0]
                                                : 0;
            // The read stays open from here; its pieces arrive as PropertyNotify events. The flag
            // must be set before finishRead below, which starts draining only for an incremental
            // read.
            x.read->incremental = true;
            ++m_incremental;
            ++m_progress;
            if (announced > kMaxFileBytes) x.finishRead(std::nullopt);
        } else if ((type == x.png || type == x.bmp) && format == 8 && bytes != nullptr) {
            // The type of the data decides, not the target asked for, since an owner may answer
            // with the other format.
            x.finishRead(Fetched{type == x.bmp, std::vector<uint8_t>(bytes, bytes + items)});
        } else {
            x.requestNext();
        }
    } else if (event.type == PropertyNotify) {
        const XPropertyEvent& ev = event.xproperty;
        if (ev.window == x.window && ev.atom == x.property && ev.state == PropertyNewValue) {
            const bool reading = x.read && x.read->incremental;
            // Writing a whole, non-incremental answer raises this event as well; that data is left
            // for SelectionNotify.
            if (!reading && !x.draining) return;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* bytes = nullptr;
            // While draining, a length of 0 fetches no data and merely tells whether the piece is
            // empty.
            const long want = reading ? static_cast<long>((kMaxFileBytes + 3) / 4) : 0;
            const bool got =
                XGetWindowProperty(x.display, x.window, x.property, 0, want, True, AnyPropertyType, &type,
                                   &format, &items, &left, &bytes) == Success;
            std::unique_ptr<unsigned char, int (*)(void*)> owned(bytes, &XFree);
            if (!reading) {
                // Only an empty piece ends the given-up transfer.
                if (got && left == 0) {
                    x.draining = false;
                } else {
                    XDeleteProperty(x.display, x.window, x.property);
                }
                return;
            }
            // Some owners answer with the image type they hold rather than the one
            // asked for; the pieces' type says which it is.
            Atom& kind = x.read->pieceType;
            // The first piece with data fixes the type for the rest of the transfer.
            if (got && items != 0 && kind == None && (type == x.png || type == x.bmp)) kind = type;
            if (!got || left != 0 || (items != 0 && (format != 8 || type != kind))) {
                XDeleteProperty(x.display, x.window, x.property);
                x.finishRead(std::nullopt);
            } else if (items == 0) {
                // An empty piece is the regular end. If none before it carried data, kind is still
                // None and there is no image.
                Fetched file{kind == x.bmp, {}};
                file.bytes.swap(x.read->bytes);
                x.finishRead(kind != None ? std::optional<Fetched>(std::move(file)) : std::nullopt);
            } else if (items > kMaxFileBytes - x.read->bytes.size()) {
                x.finishRead(std::nullopt);
            } else {
                x.read->bytes.insert(x.read->bytes.end(), bytes, bytes + items);
                // Tells a waiting readImage that the transfer is alive.
                ++m_progress;
            }
        } else if (ev.state == PropertyDelete) {
            // The requestor took a piece: the next one, or the empty end.
            for (size_t i = 0; i < x.outgoing.size(); ++i) {
                Impl::Outgoing& o = x.outgoing[i];
                if (o.requestor != ev.window || o.property != ev.atom) continue;
                // A file of 600000 bytes with pieces of 262144 goes out as 262144, 262144 and
                // 75712 bytes, then 0. That empty piece tells the requestor that the file is
                // complete.
                const size_t n = std::min(x.piece, o.bytes->size() - o.sent);
                XChangeProperty(x.display, o.requestor, o.property, o.type, 8, PropModeReplace,
                                o.bytes->data() + o.sent, static_cast<int>(n));
                o.sent += n;
                o.last = std::chrono::steady_clock::now();
                // Erasing the entry leaves o dangling, so the loop has to end right after.
                if (n == 0) x.endTransfer(i);
                break;
            }
        }
    } else if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& req = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = req.display;
        reply.requestor = req.requestor;
        reply.selection = req.selection;
        reply.target = req.target;
        reply.time = req.time;
        // None means refused; each branch that serves the request replaces it.
        reply.property = None;
        // Old clients may leave the property out, and by convention the target's name is then
        // used.
        const Atom property = req.property != None ? req.property : req.target;
        const Bytes offer = req.target == x.png ? x.offeredPng : req.target == x.bmp ? x.offeredBmp : nullptr;
        if (x.owning && req.selection == x.clipboard && req.target == x.targets) {
            // Format 32 data is passed to Xlib as longs, so the atoms can be handed over as they
            // are.
            std::vector<Atom> offered = {x.targets};
            if (x.offeredPng) offered.push_back(x.png);
            if (x.offeredBmp) offered.push_back(x.bmp);
            XChangeProperty(x.display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered.data()),
                            static_cast<int>(offered.size()));
            reply.property = property;
        } else if (x.owning && req.selection == x.clipboard && !x.offeredPng &&
                   std::find(x.textTargets.begin(), x.textTargets.end(), req.target) != x.textTargets.end()) {
            // Nothing on offer reads as empty text: a requestor that keeps the
            // answer of an earlier request (SDL does) then holds no stale text.
            static const unsigned char kNone = 0;
            XChangeProperty(x.display, req.requestor, property, req.target, 8, PropModeReplace, &kNone, 0);
            reply.property = property;
        } else if (x.owning && req.selection == x.clipboard && offer) {
            // A repeated request for the same window and property replaces the running transfer;
            // otherwise the next deletion would be matched to the older entry.
            for (size_t i = x.outgoing.size(); i-- > 0;)
                if (x.outgoing[i].requestor == req.requestor && x.outgoing[i].property == property)
                    x.endTransfer(i);
            if (offer->size() <= x.piece) {
                XChangeProperty(x.display, req.requestor, property, req.target, 8, PropModeReplace,
                                offer->data(), static_cast<int>(offer->size()));
            } else {
                // Too large for one request: announce the size, then a piece per deletion.
                XSelectInput(x.display, req.requestor, PropertyChangeMask);
                // Must be a long, because Xlib reads format 32 data as longs.
                long size = static_cast<long>(offer->size());
                XChangeProperty(x.display, req.requestor, property, x.incr, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(&size), 1);
                // Nothing has been sent yet: the first piece follows when the requestor deletes
                // the announcement.
                x.outgoing.push_back(Impl::Outgoing{req.requestor, property, req.target, offer, 0,
                                                    std::chrono::steady_clock::now()});
                ++m_incremental;
            }
            reply.property = property;
        }
        // Sent for refusals too, since the requestor is waiting, and only after the property holds
        // its data.
        XSendEvent(x.display, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    }
}

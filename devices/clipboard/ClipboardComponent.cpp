/*
 * Speaks the clipboard protocol with the host in both directions. processRequest hands incoming
 * requests 1 to 8 to handlers that read the arguments, call the platform clipboard and reply where
 * the host's class revision expects it. The send methods take a channel, write their arguments
 * through exchange and, where a reply is due, read it. Data moves in pieces: one request asks for
 * a format and its length, and further ones read ranges until that length is reached. guarded
 * turns exceptions into log entries, so they do not reach the callers.
 */
#include "clipboard/ClipboardComponent.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "MACOSXUtil.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardTransferBuffer.h"

namespace {

constexpr uint32_t kEnds = 0x40000002;

// A failure that ends an operation and is logged with its own id.
struct ClipboardFailure {
    int id;
};

// Returns strings from readUTF through the channel's release function; an absent name stays null
// and needs no release.
struct StringFree {
    void operator()(wchar_t* text) const { CS_Channel::freeString(text); }
};
typedef std::unique_ptr<wchar_t, StringFree> OwnedString;

void logFailure(int id) { logClipboardEvent(id, kEnds); }

// Runs the body and lets no exception out: a ClipboardFailure is logged with its own id, anything
// else with 22021. Callers keep their result in a variable outside the body, so they still have
// something to return after a failure.
template <class F>
void guarded(F body) {
    try {
        body();
    } catch (const ClipboardFailure& f) {
        logFailure(f.id);
    } catch (...) {
        logFailure(22021);
    }
}

// Reads and drops bytes that will not be used, so the next read starts at the right place. 10000
// bytes go in steps of 4096, 4096 and 1808; a count of zero or less reads nothing.
void discardBytes(CS_Channel* channel, int64_t count) {
    uint8_t scratch[4096];
    while (count > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, sizeof scratch));
        channel->readFully(scratch, 0, n);
        count -= n;
    }
}

}  // namespace

ClipboardComponent::ClipboardComponent() : ClipboardComponent(createClipboardClient()) {}

ClipboardComponent::ClipboardComponent(std::unique_ptr<PlatformClipboard> platform)
    : m_platform(std::move(platform)) {
    // A missing back end is logged, not thrown; the component still exists and processRequest
    // refuses its requests.
    if (!m_platform) logFailure(22021);
}

ClipboardComponent::~ClipboardComponent() {
    // The back end's threads end before the interface they call goes.
    clearActiveClipboardIf(&m_host);
    try {
        m_platform.reset();
    } catch (...) {
    }
    // Needed a second time: until the reset above has ended the back end's threads, one of them
    // may have made m_host active again.
    clearActiveClipboardIf(&m_host);
}

bool ClipboardComponent::releaseLocal(int32_t reason) {
    if (m_platform) {
        // A failing stop is logged and must not keep the base class from releasing the component.
        try {
            m_platform->stop();
        } catch (...) {
            logFailure(22021);
        }
    }
    return CS_SessionComponent::releaseLocal(reason);
}

// An unknown revision or a failed lookup counts as not above, so callers fall back to the oldest
// form of the protocol.
bool ClipboardComponent::revisionAbove(int revision) {
    try {
        CS_Version version;
        if (!getRemoteClassVersion(version)) return false;
        return version.getRevision() > revision;
    } catch (...) {
        return false;
    }
}

void ClipboardComponent::replyByte(const CS_RCPtr<CS_Channel*>& channel, int32_t value) {
    // Thrown so that guarded logs it; the handlers call this from inside its body.
    if (!beginReply(channel)) throw ClipboardFailure{22021};
    channel->writeByte(value);
    channel->flush();
}

void ClipboardComponent::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    // Unknown ids are ignored without a log entry or reply.
    if (requestId < 1 || requestId > 8) return;
    if (!m_platform) {
        logFailure(22039);
        return;
    }
    guarded([&] {
        switch (requestId) {
            case 1:
                onSetFormats(channel);
                break;
            case 2:
                onRequestData(channel);
                break;
            case 3:
                onReadData(channel);
                break;
            case 4:
                onStart(channel);
                break;
            case 5:
                onSetOwner(channel);
                break;
            case 6:
                onStop(channel);
                break;
            case 7:
                m_platform->initServer();
                break;
            case 8:
                onSetFormatData(channel);
                break;
        }
    });
}

void ClipboardComponent::onSetFormats(const CS_RCPtr<CS_Channel*>& channel) {
    const int32_t n = channel->readInt();
    bool status = false;
    if (n == 0) {
        logFailure(22051);
    } else if (n < 0 || n > kMaxFormats) {
        // Nothing more is read of a count that cannot be right.
        logFailure(22050);
    } else {
        std::vector<uint32_t> formats(static_cast<size_t>(n));
        std::vector<OwnedString> names(static_cast<size_t>(n));
        // On the wire the formats come first as one block, then a flag for each entry, followed by
        // a name where the flag is set. Entries without a name stay null.
        for (int32_t i = 0; i < n; ++i) formats[i] = static_cast<uint32_t>(channel->readInt());
        for (int32_t i = 0; i < n; ++i)
            if (channel->readBoolean()) names[i].reset(channel->readUTF());
        // The cast makes negative modes large, so a single test lets through modes 0 and 1 alone:
        // -1 becomes 4294967295 and is refused.
        if (static_cast<uint32_t>(m_platform->transferMode()) > 1) {
            logFailure(22050);
        } else {
            std::vector<const wchar_t*> plain(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) plain[i] = names[i].get();
            m_platform->setSupportedFormats(formats.data(), plain.data(), n);
        }
        // Reports that the list was well formed, even when the transfer mode kept it from the
        // platform.
        status = true;
    }
    // Hosts up to revision 1 wait for this byte; later ones do not, and sendSupportedFormats
    // follows the same rule.
    if (!revisionAbove(1)) replyByte(channel, status ? 1 : 0);
}

void ClipboardComponent::onRequestData(const CS_RCPtr<CS_Channel*>& channel) {
    const uint32_t format = static_cast<uint32_t>(channel->readInt());
    OwnedString name;
    // A name is on the wire for registered formats only; sendRequestData writes by the same rule,
    // and both ends must agree to stay in step.
    if (IsRegisteredClipboardFormat(format)) name.reset(channel->readUTF());
    int32_t length = 0;
    const bool found = m_platform->requestData(format, name.get(), &length);
    if (!beginReply(channel)) throw ClipboardFailure{22021};
    channel->writeByte(found ? 1 : 0);
    // The length follows a positive answer only, matching how sendRequestData reads the reply.
    if (found) channel->writeInt(length);
    channel->flush();
}

void ClipboardComponent::onReadData(const CS_RCPtr<CS_Channel*>& channel) {
    const int32_t offset = channel->readInt();
    const int32_t total = channel->readInt();
    const int32_t mode = m_platform->transferMode();
    std::vector<uint8_t> piece;
    bool finished = false;
    if (mode != 0 && mode != 2) {
        // The client serves no data in this mode; the buffer stays.
    } else if (!ClipboardTransferBuffer::hasBuffer()) {
        logClipboardEvent(22005, 0x4000000A);
    } else {
        const int32_t size = ClipboardTransferBuffer::bufferLength();
        // Offsets and totals come from the host: only ranges inside the buffer are served.
        if (offset >= 0 && offset <= size && total >= 0 && total <= size) {
            int32_t n = m_platform->readData(offset, nullptr, total);
            // The platform decides the piece size, and the clamp keeps it within what is left of
            // the buffer. With size and total 70000 and offset 65535, 4465 bytes remain.
            n = std::max(0, std::min(n, size - offset));
            piece.resize(static_cast<size_t>(n));
            // Fewer bytes may be copied than asked for, so the piece is cut to the number actually
            // delivered.
            n = ClipboardTransferBuffer::copyPiece(offset, n, piece.data());
            piece.resize(static_cast<size_t>(n));
            // True when this piece reaches the total the host named, as 65535 + 4465 = 70000 does;
            // summed in 64 bits to rule out overflow.
            finished = static_cast<int64_t>(offset) + n == total;
        }
    }
    // The reply is sent even when nothing could be served; it then carries length 0.
    if (!beginReply(channel)) throw ClipboardFailure{22021};
    const int32_t n = static_cast<int32_t>(piece.size());
    channel->writeInt(n);
    if (n >= 4096) {
        channel->writeLargeByteArray(piece.data(), n);
    } else if (n > 0) {
        channel->write(piece.data(), n);
    }
    channel->flush();
    // Freed after the flush, so a reply that throws leaves the buffer in place for another read.
    if (finished) ClipboardTransferBuffer::freeBuffer();
}

void ClipboardComponent::onStart(const CS_RCPtr<CS_Channel*>& channel) {
    const bool flag = channel->readBoolean();
    int32_t flags = 0;
    // Revision 0 hosts send no flags, so the field is read from later revisions only, and the
    // transfer mode stays as it was otherwise.
    const bool withFlags = revisionAbove(0);
    if (withFlags) flags = channel->readInt();
    if (flag) m_platform->setFlag(1);
    if (withFlags) {
        m_platform->setTransferMode(flags);
        // Kept because sendStart passes the same flags back to the host.
        m_transferFlags.store(static_cast<uint32_t>(flags));
    }
    if (revisionAbove(1)) {
        if (!beginReply(channel)) throw ClipboardFailure{22021};
        channel->writeInt(0);
        // Started after the reply is written but before it is flushed, so the host sees the answer
        // once start has returned.
        m_platform->start(&m_host, 0);
        channel->flush();
    } else {
        m_platform->start(&m_host, 0);
    }
}

void ClipboardComponent::onSetOwner(const CS_RCPtr<CS_Channel*>& channel) {
    const bool owner = channel->readBoolean();
    // Has to come first: the platform may announce its formats from setClipboardOwner, and those
    // go through the active clipboard.
    setActiveClipboard(&m_host);
    m_platform->setClipboardOwner(owner ? 1 : 0);
    if (!revisionAbove(1)) replyByte(channel, 1);
}

void ClipboardComponent::onStop(const CS_RCPtr<CS_Channel*>& channel) {
    m_platform->stop();
    if (!revisionAbove(1)) replyByte(channel, 1);
}

void ClipboardComponent::onSetFormatData(const CS_RCPtr<CS_Channel*>& channel) {
    const uint32_t format = static_cast<uint32_t>(channel->readInt());
    const int32_t length = channel->readInt();
    // A negative length says nothing about how many bytes follow, so none are read.
    if (length < 0) {
        logFailure(22050);
        return;
    }
    if (length > kMaxDataLength) {
        // The oversized data is still on the channel and is drained without being stored, which
        // keeps later reads in step.
        discardBytes(channel.get(), length);
        logFailure(22050);
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (length > 0) channel->readFully(bytes.data(), 0, length);
    m_platform->setClipboardFormatData(format, bytes.data(), length);
}

// --- requests to the host ----------------------------------------------------------

CS_RCPtr<CS_Channel*> ClipboardComponent::channelForRequest() {
    CS_RCPtr<CS_Channel*> channel = getChannel(true);
    if (!channel) {
        logFailure(22041);
        // The exchange lets one caller through, so the component is released once however many
        // requests find no channel.
        if (!m_releasedForNoChannel.exchange(true)) {
            try {
                release(kReleaseLocal, 5);
            } catch (...) {
            }
        }
    }
    return channel;
}

namespace {

// Sends one request; wait < 0 flushes only, otherwise waits that long and reads the reply.
template <class W, class R>
void exchange(CS_Component* component, const CS_RCPtr<CS_Channel*>& channel, CS_RequestId id, W writeArgs,
              int64_t wait, R readReply) {
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(component), channel, id);
    writeArgs(channel.get());
    // In this branch readReply is not called; it is meant for requests the host does not answer.
    if (wait < 0) {
        request.flush();
        request.end();
    } else {
        CS_InRequest reply(request);
        request.waitForReply(reply, static_cast<uint32_t>(wait));
        readReply(channel.get());
        request.end();
        reply.end();
    }
    component->releaseChannel(channel);
}

// Also serves as the argument writer for requests that carry none.
void noReply(CS_Channel*) {}

}  // namespace

void ClipboardComponent::sendSupportedFormats(const uint32_t* formats, const wchar_t* const* names,
                                              int32_t count) {
    guarded([&] {
        if (formats == nullptr || count <= 0) throw ClipboardFailure{22040};
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        // channelForRequest has already logged the failure, so nothing is added here or in the
        // other send methods.
        if (!channel) return;
        // Hosts above revision 1 send no reply to this request, and waiting would just run into
        // the timeout.
        const bool noWait = revisionAbove(1);
        exchange(
            this, channel, 1,
            [&](CS_Channel* c) {
                c->writeInt(count);
                for (int32_t i = 0; i < count; ++i) c->writeInt(static_cast<int32_t>(formats[i]));
                for (int32_t i = 0; i < count; ++i) {
                    const wchar_t* name = names != nullptr ? names[i] : nullptr;
                    c->writeByte(name != nullptr ? 1 : 0);
                    if (name != nullptr) c->writeUTF(name);
                }
            },
            noWait ? int64_t{-1} : int64_t{kReplyTimeoutMs}, [](CS_Channel* c) { c->readBoolean(); });
    });
}

bool ClipboardComponent::sendRequestData(uint32_t format, const wchar_t* name, int32_t* length) {
    bool found = false;
    guarded([&] {
        if (length == nullptr) throw ClipboardFailure{22040};
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        exchange(
            this, channel, 2,
            [&](CS_Channel* c) {
                c->writeInt(static_cast<int32_t>(format));
                if (name != nullptr && IsRegisteredClipboardFormat(format)) c->writeUTF(name);
            },
            kReplyTimeoutMs,
            [&](CS_Channel* c) {
                found = c->readBoolean();
                if (found) *length = c->readInt();
            });
    });
    return found;
}

// Reads one piece into buffer at the given offset and returns the number of bytes stored, 0 on
// failure. The buffer must hold total bytes, not just the piece.
int32_t ClipboardComponent::sendReadData(int32_t offset, uint8_t* buffer, int32_t total) {
    int32_t stored = 0;
    guarded([&] {
        if (offset < 0 || offset >= total) throw ClipboardFailure{22008};
        if (buffer == nullptr) throw ClipboardFailure{22040};
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        exchange(
            this, channel, 3,
            [&](CS_Channel* c) {
                c->writeInt(offset);
                c->writeInt(total);
            },
            kReplyTimeoutMs,
            [&](CS_Channel* c) {
                const int32_t n = c->readInt();
                // The host's length is checked before anything is stored: at offset 65535 of
                // 70000, a piece of 5000 would end at 70535 and is refused. The 64-bit sum cannot
                // overflow.
                if (n < 0 || static_cast<int64_t>(offset) + n > total) {
                    logClipboardEvent(22007, 0x4000000A);
                    // The bytes are still on the channel; they are read, not stored.
                    if (n > 0) discardBytes(c, n);
                    return;
                }
                if (n > 0) c->readFully(buffer, offset, n);
                stored = n;
            });
    });
    return stored;
}

// Asks for the format's length, then collects pieces until it is reached; 70000 bytes in pieces of
// up to 65535 take two reads. A length of 0 succeeds with an empty result. The caller's vector is
// replaced only after the last piece, so a failure leaves it untouched.
bool ClipboardComponent::fetchData(uint32_t format, const wchar_t* name, std::vector<uint8_t>* data) {
    bool fetched = false;
    guarded([&] {
        if (data == nullptr) throw ClipboardFailure{22040};
        int32_t length = 0;
        // Also taken when the host simply has no such data, which is not logged as a failure.
        if (!sendRequestData(format, name, &length)) return;
        if (length < 0 || length > kMaxDataLength) throw ClipboardFailure{22050};
        std::vector<uint8_t> buffer;
        try {
            buffer.resize(static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            // Gives a failed allocation the same id as a length out of range, instead of the
            // general one from guarded.
            throw ClipboardFailure{22050};
        }
        int32_t have = 0;
        while (have < length) {
            const int32_t n = sendReadData(have, buffer.data(), length);
            // A piece without bytes ends the transfer; otherwise the loop would ask for the same
            // offset forever.
            if (n <= 0) throw ClipboardFailure{22006};
            have += n;
        }
        *data = std::move(buffer);
        fetched = true;
    });
    return fetched;
}

void ClipboardComponent::sendStart(uint8_t flag) {
    guarded([&] {
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        const bool withFlags = revisionAbove(0);
        // The reverse of the other requests: hosts above revision 1 do answer a start, as onStart
        // does, and the wait has no time limit. Older ones get the request without a wait.
        const bool wait = revisionAbove(1);
        exchange(
            this, channel, 4,
            [&](CS_Channel* c) {
                c->writeByte(flag);
                if (withFlags) c->writeCompactUnsigned(m_transferFlags.load());
            },
            wait ? static_cast<int64_t>(CS_OutRequest::kNoTimeout) : int64_t{-1},
            [&](CS_Channel* c) {
                const int32_t reply = c->readInt();
                m_startReply.store(reply);
                // The reply is also kept in m_startReply, so it is not lost when there is no back
                // end.
                if (m_platform) m_platform->setStartReply(reply);
            });
    });
}

void ClipboardComponent::sendInitServer() {
    guarded([&] {
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        // Sent without a wait at every revision; the matching incoming request 7 is not answered
        // either.
        exchange(this, channel, 7, noReply, -1, noReply);
    });
}

void ClipboardComponent::sendOwner(uint8_t owner) {
    guarded([&] {
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        const bool noWait = revisionAbove(1);
        exchange(
            this, channel, 5, [&](CS_Channel* c) { c->writeByte(owner); },
            noWait ? int64_t{-1} : int64_t{kReplyTimeoutMs},
            [](CS_Channel* c) {
                // A refusal is logged but changes nothing else here.
                if (!c->readBoolean()) logClipboardEvent(22010, 0x4000000A);
            });
    });
}

void ClipboardComponent::sendStop() {
    guarded([&] {
        CS_RCPtr<CS_Channel*> channel = channelForRequest();
        if (!channel) return;
        // Older hosts confirm the stop, and the wait for that has its own time limit. The
        // confirming byte is read to clear the channel and its value is ignored.
        const bool noWait = revisionAbove(1);
        exchange(this, channel, 6, noReply, noWait ? int64_t{-1} : int64_t{kStopTimeoutMs},
                 [](CS_Channel* c) { c->readBoolean(); });
    });
}

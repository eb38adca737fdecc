/*
 * Turns the host's open, close and data requests into calls of the functions a subclass supplies.
 * Open and data requests look up the server class's revision first, because it decides which extra
 * integers the channel holds. Only an open is answered, with one byte for its outcome.
 */
#include "AudioClient.h"

#include <algorithm>
#include <new>

#include "CS_Channel.h"
#include "CS_Failure.h"
#include "CS_Situations.h"
#include "CS_Version.h"

AudioClient::AudioClient() = default;

AudioClient::~AudioClient() = default;

void AudioClient::initialize() { CS_Component::initialize(); }

// A failed lookup and an exception both end as 0, which selects the shortest request layout.
int32_t AudioClient::serverRevision() {
    try {
        CS_Version version;
        if (getClassVersion(kServerClassName, version)) return version.getRevision();
    } catch (...) {
    }
    return 0;
}

void AudioClient::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    try {
        switch (requestId) {
            case kOpen:
                readOpen(channel, serverRevision());
                break;
            case kClose:
                close();
                break;
            case kData:
                readData(channel, serverRevision());
                break;
            default:
                break;
        }
    } catch (...) {
        // A broken request costs only itself.
        csfail::threadDetach(getProgramMonitor());
    }
}

void AudioClient::readOpen(const CS_RCPtr<CS_Channel*>& channel, int32_t revision) {
    // The value is unused, but it stands before the format and must be consumed to reach it.
    if (revision >= 1) channel->readInt();
    uint8_t bytes[WaveFormat::kSize];
    channel->readFully(bytes, 0, static_cast<int32_t>(sizeof bytes));
    int64_t value1 = 0;
    int64_t value2 = 0;
    if (revision >= 3) {
        value1 = channel->readInt();
        value2 = channel->readInt();
    }
    // Stored before open runs, so an implementation can already read them there; they stay even
    // when it fails.
    m_openValue1 = value1;
    m_openValue2 = value2;
    const bool opened = open(WaveFormat::parse(bytes));
    if (!beginReply(channel)) return;
    channel->writeByte(opened ? 1 : 0);
    channel->flush();
}

void AudioClient::readData(const CS_RCPtr<CS_Channel*>& channel, int32_t revision) {
    const int32_t length = channel->readInt();
    if (length < 0) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
    std::unique_ptr<uint8_t[]> data;
    if (length <= kMaxDataLength) data.reset(new (std::nothrow) uint8_t[std::max<int32_t>(length, 1)]);
    if (data) {
        if (length > 0) channel->readFully(data.get(), 0, length);
    } else {
        // Too large (or not allocatable): read past it so the next request stays in step.
        uint8_t scratch[4096];
        // A length of 70000 is read as 17 pieces of 4096 and a last one of 368.
        for (int32_t left = length; left > 0;) {
            const int32_t piece = std::min<int32_t>(left, static_cast<int32_t>(sizeof scratch));
            channel->readFully(scratch, 0, piece);
            left -= piece;
        }
    }
    // This integer follows the bytes of a dropped packet too, so it is read before deciding
    // whether to queue.
    const int32_t extra = revision >= 3 ? channel->readInt() : 0;
    // An empty packet carries nothing to decode (to Opus it would mean a lost one).
    if (data && length > 0) queueData(std::move(data), static_cast<size_t>(length), extra);
}

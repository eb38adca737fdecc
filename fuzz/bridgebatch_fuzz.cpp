// Arbitrary batch bytes for a bridge, on a framed connection channel: the
// fuzz bytes are the body of one request 1 to the bridge, and a ping to the
// connection follows in a message of its own. However the batch is broken,
// nothing may crash or allocate beyond what the input justifies, and the
// connection channel must stand at the ping afterwards: exactly one reply
// leaves, and the receive step keeps the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "BridgeTestSupport.h"
#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_Bridge.h"
#include "CS_ChannelListener.h"
#include "CS_ChannelListenerFactory.h"
#include "CS_ConnectionChannel.h"
#include "FrameworkTestScope.h"
#include "TimeScale.h"

namespace {

// Listens to every channel the batch makes and reads nothing: the fuzz bytes
// are delivered, never dispatched.
class Silent : public CS_ChannelListener, public CS_ChannelListenerFactory {
public:
    int32_t dataAvailable(CS_Channel*, int32_t) override { return 0; }
    bool channelClosing(CS_Channel*) override { return false; }
    CS_ChannelListener* createListener(CS_Channel*) override { return this; }
    bool releaseListener(CS_ChannelListener*) override { return true; }
};

// A compact integer at pos; false when the bytes end first.
bool compact(const uint8_t* b, size_t size, size_t& pos, int32_t& value) {
    auto next = [&](uint32_t& v) {
        if (pos >= size) return false;
        v = b[pos++];
        return true;
    };
    uint32_t b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0;
    if (!next(b0)) return false;
    if ((b0 & 0x80) == 0) {
        value = static_cast<int32_t>(b0 << 25) >> 25;
        return true;
    }
    if (!next(b1)) return false;
    uint32_t v = (b0 & 0x7F) << 7 | (b1 & 0x7F);
    if ((b1 & 0x80) == 0) {
        value = static_cast<int32_t>(v << 18) >> 18;
        return true;
    }
    if (!next(b2) || !next(b3)) return false;
    v = v << 15 | (b2 & 0x7F) << 8 | b3;
    if ((b2 & 0x80) == 0) {
        value = static_cast<int32_t>(v << 3) >> 3;
        return true;
    }
    if (!next(b4)) return false;
    value = static_cast<int32_t>(v << 3 | (b4 & 0x07));
    return true;
}

// Where the batch ends as its own counts say: the bytes of the message behind
// that belong to no request (the connection reads them as the next header,
// whoever handled this one), so the input stops there.
size_t batchEnd(const uint8_t* data, size_t size) {
    size_t pos = 0;
    int32_t word = 0, bytes = 0, requests = 0;
    if (!compact(data, size, pos, word) || !compact(data, size, pos, bytes)) return size;
    // A byte count the bridge refuses fails the request: the recovery skips the message.
    if (bytes < 0 || bytes > CS_Bridge::kMaxBatchBytes) return size;
    if (!compact(data, size, pos, requests)) return size;
    return std::min(size, pos + static_cast<size_t>(bytes));
}

void packet(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload) {
    uint32_t n = static_cast<uint32_t>(payload.size());
    out.push_back(2);
    out.push_back(static_cast<uint8_t>(n >> 24));
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zvtest::FrameworkTestScope* scope = [] {
        veltrane::TimeScale::set(0.001);
        return new zvtest::FrameworkTestScope();
    }();
    static Silent silent;
    (void)scope;
    if (size > 0x10000) return 0;

    // Request 1 to the bridge (id 5 below the root): "01 01 05", then the batch.
    std::vector<uint8_t> batch = {0x01, 0x01, 0x05};
    batch.insert(batch.end(), data, data + batchEnd(data, size));
    std::vector<uint8_t> input;
    packet(input, batch);
    // A ping to the connection itself: request 0x100B, path length 0.
    packet(input, {0xA0, 0x0B, 0x00});

    ByteArrayInputStream in(input.data(), static_cast<int32_t>(input.size()));
    ByteArrayOutputStream out;
    CS_RCPtr<zvtest::BridgeTestRoot*> root(new zvtest::BridgeTestRoot());
    root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Fuzz::Connection", nullptr, nullptr);
    root->initialize();
    root->setMode(CS_ChannelConnection::kDuplex);
    CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
    if (!channel->initialize(CS_RCPtr<CS_ComponentNode*>(root), &in, &out)) std::abort();
    channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
    root->setChannel(CS_RCPtr<CS_Channel*>(channel));
    CS_RCPtr<CS_Bridge*> bridge = zvtest::makeBridge(CS_RCPtr<CS_Component*>(root), 5, false);
    bridge->setListenerFactory(&silent);

    bool kept = true;
    try {
        // A step that recovered from a failed request returns; the next reads on.
        for (int step = 0; step < 4 && channel->available() > 0; ++step) channel->processData();
    } catch (...) {
        kept = false;
    }
    scope->report();
    const std::wstring log = scope->log();
    scope->clearLog();

    // The ping's reply and nothing else: 0x1002 to the root with the value 1.
    static const uint8_t reply[] = {0x02, 0x00, 0x00, 0x00, 0x04, 0xA0, 0x02, 0x00, 0x01};
    bool aligned = out.size() == static_cast<int32_t>(sizeof reply);
    for (int32_t i = 0; aligned && i < out.size(); ++i) aligned = out.getBuffer()[i] == reply[i];

    bridge->setListenerFactory(nullptr);
    zvtest::finishBridge(bridge);
    root->setChannel(CS_RCPtr<CS_Channel*>());
    channel->release();
    channel = nullptr;
    root->release(CS_Component::kReleaseLocal, 5);
    root = nullptr;
    if (!kept || !aligned) {
        if (std::getenv("ZV_FUZZ_DEBUG") != nullptr) {
            std::fprintf(stderr, "kept %d, %d bytes out:", kept ? 1 : 0, out.size());
            for (int32_t i = 0; i < out.size(); ++i) std::fprintf(stderr, " %02X", out.getBuffer()[i]);
            std::fprintf(stderr, "\n%ls\n", log.c_str());
        }
        std::abort();
    }
    return 0;
}

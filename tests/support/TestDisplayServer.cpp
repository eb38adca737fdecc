/*
 * Builds the arguments of display requests, sends them from the host's side and records what the
 * client sends. DisplayWire stores each argument as a step and runs the steps in order against a
 * channel, so one argument list can go into a live request or into a memory pipe.
 * TestDisplayServer::processRequest reads incoming requests and appends them to a list under
 * m_mutex, which waitFor and received share with it. Once recorded, a request stays in the list.
 */
#include "TestDisplayServer.h"

#include <chrono>
#include <memory>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "MemoryChannel.h"
#include "MemoryPipe.h"

namespace zvtest {

namespace {

// The shortest absolute point code, or the escape with two compact integers.
void writePoint(CS_Channel& c, int32_t x, int32_t y) {
    // The leading bits of the first byte give the length: 00 for two bytes, 010 for three, 0110
    // for four, and 0x70 for the escape. The bias makes each coordinate non-negative so that it
    // fits its field: (0, 0) gives 64 << 7 | 64 = 0x2040, written as 0x20 0x40.
    if (x >= -64 && x <= 63 && y >= -64 && y <= 63) {
        const uint32_t v = (static_cast<uint32_t>(x + 64) << 7) | static_cast<uint32_t>(y + 64);
        c.writeByte(static_cast<int32_t>(v >> 8));
        c.writeByte(static_cast<int32_t>(v & 0xFF));
    } else if (x >= -1024 && x <= 1023 && y >= -512 && y <= 511) {
        // Eleven bits of x and ten of y: (100, 0) gives 1124 << 10 | 512 = 0x119200, written as
        // 0x51 0x92 0x00.
        const uint32_t v = (static_cast<uint32_t>(x + 1024) << 10) | static_cast<uint32_t>(y + 512);
        c.writeByte(static_cast<int32_t>(0x40 | (v >> 16)));
        c.writeByte(static_cast<int32_t>((v >> 8) & 0xFF));
        c.writeByte(static_cast<int32_t>(v & 0xFF));
    } else if (x >= -8192 && x <= 8191 && y >= -8192 && y <= 8191) {
        const uint32_t v = (static_cast<uint32_t>(x + 8192) << 14) | static_cast<uint32_t>(y + 8192);
        c.writeByte(static_cast<int32_t>(0x60 | (v >> 24)));
        c.writeByte(static_cast<int32_t>((v >> 16) & 0xFF));
        c.writeByte(static_cast<int32_t>((v >> 8) & 0xFF));
        c.writeByte(static_cast<int32_t>(v & 0xFF));
    } else {
        c.writeByte(0x70);
        c.writeInt(x);
        c.writeInt(y);
    }
}

}  // namespace

DisplayWire& DisplayWire::i(int32_t value) {
    m_steps.push_back([value](CS_Channel& c) { c.writeInt(value); });
    return *this;
}

DisplayWire& DisplayWire::byte(uint8_t value) {
    m_steps.push_back([value](CS_Channel& c) { c.writeByte(value); });
    return *this;
}

DisplayWire& DisplayWire::bytes(const std::vector<uint8_t>& block) {
    m_steps.push_back([block](CS_Channel& c) {
        // data() of an empty vector may be null, so an empty block writes nothing.
        if (!block.empty()) c.write(block.data(), static_cast<int32_t>(block.size()));
    });
    return *this;
}

DisplayWire& DisplayWire::utf(const std::wstring& text) {
    m_steps.push_back([text](CS_Channel& c) { c.writeUTF(text.c_str()); });
    return *this;
}

DisplayWire& DisplayWire::point(int32_t x, int32_t y) {
    m_steps.push_back([x, y](CS_Channel& c) { writePoint(c, x, y); });
    return *this;
}

DisplayWire& DisplayWire::pair(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    // A pair from (10, 10) to (15, 8) goes out as the points (10, 10) and (5, -2).
    point(x1, y1);
    return point(x2 - x1, y2 - y1);
}

DisplayWire& DisplayWire::wire(const DisplayWire& more) {
    m_steps.insert(m_steps.end(), more.m_steps.begin(), more.m_steps.end());
    return *this;
}

void DisplayWire::writeTo(CS_Channel& channel) const {
    for (const auto& step : m_steps) step(channel);
}

std::vector<uint8_t> DisplayWire::encode() const {
    auto pipe = std::make_shared<MemoryPipe>();
    auto unused = std::make_shared<MemoryPipe>();
    CS_RCPtr<MemoryChannel*> channel(new MemoryChannel(unused, pipe));
    writeTo(*channel.get());
    // Without the flush, bytes still in the channel's buffer would be absent from the pipe.
    channel->flushOutputBuffer();
    return pipe->take();
}

void TestDisplayServer::send(CS_RequestId id, const DisplayWire& args) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), id);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    args.writeTo(*channel.get());
    out.flush();
    out.end();
}

void TestDisplayServer::ask(CS_RequestId id, const DisplayWire& args,
                            const std::function<void(CS_Channel&)>& read, uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), id);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    args.writeTo(*channel.get());
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    read(*channel.get());
    reply.end();
    out.end();
}

std::vector<DisplayServerRequest> TestDisplayServer::received() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_received;
}

bool TestDisplayServer::waitFor(CS_RequestId id, size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t n = 0;
        // Counts over everything recorded so far, so a wait for a second request needs count 2,
        // and count 0 succeeds at once.
        for (const DisplayServerRequest& r : m_received) n += r.id == id ? 1 : 0;
        return n >= count;
    });
}

// Each case must read just the fields its request carries, since an unread or extra field would
// shift what is read next from the channel. The mutex is taken only for the append, so a read that
// blocks does not hold up a test thread in received or waitFor.
void TestDisplayServer::processRequest(CS_RequestId id, const CS_RCPtr<CS_Channel*>& channel) {
    CS_Channel& c = *channel.get();
    DisplayServerRequest request;
    request.id = id;
    auto ints = [&](int n) {
        for (int k = 0; k < n; ++k) request.values.push_back(c.readInt());
    };
    switch (id) {
        case 1:
            ints(5);
            break;
        case -1:
            ints(1);
            request.values.push_back(c.readByte());
            ints(2);
            break;
        case 2:
            ints(3);
            break;
        case -34:
            ints(1);
            break;
        case 6:
            ints(m_revision <= 3 ? 3 : 4);
            break;
        case 50:
            ints(2);
            request.values.push_back(c.readByte());
            break;
        case 51:
            ints(6);
            break;
        case 7: {
            const int32_t count = c.readInt();
            request.values.push_back(count);
            // A count of 2 reads 19 more integers, which makes 20 values with the count itself.
            ints(count * 9 + 1);
            break;
        }
        default:
            // Other ids go to the base class with their arguments unread and are not recorded.
            CS_Component::processRequest(id, channel);
            return;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_received.push_back(request);
    m_arrived.notify_all();
}

TestDisplayServerClass::TestDisplayServerClass(int16_t revision)
    : CS_Class(CS_Version(4, 0, revision, 0)), m_revision(revision) {}

CS_ComponentNode* TestDisplayServerClass::newInstance() { return new TestDisplayServer(m_revision); }

bool TestDisplayServerClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest

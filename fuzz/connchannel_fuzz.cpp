// A connection channel with packet framing on, fed arbitrary bytes by its
// receive step and dispatching into a small component tree whose handlers read
// and answer in ways the bytes choose. Nothing may crash, hang, read out of
// bounds or allocate beyond what the input can justify.
#include <cstddef>
#include <cstdint>
#include <map>

#include "ByteArrayInputStream.h"
#include "CS_Channel.h"
#include "CS_ChannelConnection.h"
#include "CS_ComponentNode.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "FuzzNode.h"
#include "OutputStream.h"
#include "VeltraneException.h"

using zvtest::FuzzNode;

namespace {

// The request id chooses what the handler reads and whether it answers.
void answer(CS_InRequest& request) {
    CS_Channel& channel = *request.getChannel().get();
    switch (static_cast<uint32_t>(request.getRequestId()) % 8) {
        case 0:
            break;
        case 1:
            channel.readInt();
            break;
        case 2:
            request.readString();
            break;
        case 3:
            channel.readLong();
            break;
        case 4: {
            uint8_t bytes[255];
            channel.readFully(bytes, 0, channel.readByte());
            break;
        }
        case 5:
            throw CS_Exception(11113, CS_ProgramMonitor::getProcessMonitor());
        case 6: {
            CS_Channel::Path path;
            channel.readComponentArgument(path);
            break;
        }
        case 7: {
            int32_t value = channel.readInt();
            request.end();
            CS_OutRequest reply(request);
            channel.writeInt(value);
            reply.flush();
            reply.end();
            break;
        }
    }
    request.end();
}

// The root is the connection: half-duplex mode, no reader thread.
class Connection : public FuzzNode, public CS_ChannelConnection {
public:
    Connection() : FuzzNode(0, nullptr, &answer) {}
    bool isClosed() override { return false; }
    int32_t getMode() override { return kHalfDuplex; }
    int lockMode(int32_t& mode, uint32_t) override {
        mode = kHalfDuplex;
        return 0;
    }
    void unlockMode() override {}
    bool isReaderThread() override { return false; }
    UTL_String getHostAddress() override { return UTL_String(L"192.0.2.1"); }
};

// Counts what the channel sends and keeps nothing.
class Sink : public OutputStream {
public:
    using OutputStream::write;
    void write(int32_t) override { ++m_bytes; }
    void write(const uint8_t*, int32_t, int32_t length) override { m_bytes += length > 0 ? length : 0; }

private:
    int64_t m_bytes = 0;
};

bool startFramework() {
    CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFF);
    CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor::getProcessMonitor().get());
    CS_Channel::startup();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = startFramework();
    (void)started;
    if (size > (1u << 16)) return 0;
    ByteArrayInputStream input(data, static_cast<int32_t>(size));
    Sink output;
    CS_RCPtr<Connection*> root(new Connection());
    root->grow(2);
    CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
    if (channel->initialize(CS_RCPtr<CS_ComponentNode*>(root), &input, &output, 0)) {
        channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
        // Every step reads at least a header or ends the connection, so the
        // input bounds the loop; the count is a second bound.
        for (int step = 0; step < 100000; ++step) {
            try {
                if (channel->available() == 0) break;
                channel->processData();
            } catch (...) {
                break;
            }
        }
        channel->release();
    }
    root->drop();
    if (CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->threadDetach();
    return 0;
}

// A channel fed arbitrary bytes: a request header, then a mix of argument kinds
// chosen by the bytes themselves. Nothing may crash, read out of bounds or
// allocate beyond what the input can justify.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "ByteArrayInputStream.h"
#include "CS_Channel.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentNode.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "FuzzInputChannel.h"
#include "FuzzNode.h"
#include "VeltraneException.h"

using zvtest::FuzzNode;

namespace {

// Each step spends one byte on the argument kind, so the input decides both the order and the mix.
// There is no end-of-input test here: a veltrane::Exception thrown by a read leaves the loop and
// is caught by the caller's inner try, after which the request is still ended.
void readArguments(CS_Channel& channel, CS_InRequest& request) {
    uint8_t scratch[8192];
    for (int step = 0; step < 64; ++step) {
        switch (channel.readByte() % 10) {
            case 0:
                channel.readInt();
                break;
            case 1:
                channel.readShort();
                break;
            case 2:
                channel.readLong();
                break;
            case 3:
                request.readString();
                break;
            case 4:
                request.readCompactString();
                break;
            case 5:
                channel.readBoolean();
                break;
            case 6: {
                CS_Channel::Path path;
                channel.readComponentArgument(path);
                break;
            }
            case 7: {
                // The remainder lies between 0 and 8191, so a read at offset 0 fits in scratch: a
                // sent length of 8193 becomes 1, and 8192 becomes 0.
                int32_t n = channel.readUnsignedShort() % sizeof scratch;
                channel.readFully(scratch, 0, n);
                break;
            }
            case 8: {
                CS_ClassVersionMap map;
                map.read(&channel);
                break;
            }
            default: {
                CS_Version version;
                version.read(&channel);
                break;
            }
        }
    }
}

}  // namespace

// libFuzzer calls this once before the first input, so the monitor set here serves every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFF);
    CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor::getProcessMonitor().get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The 1 MiB cap also keeps the size inside int32_t for the cast below.
    if (size > (1u << 20)) return 0;
    CS_RCPtr<FuzzNode*> root(new FuzzNode(0, nullptr));
    root->grow(2);
    // Declared before the channel, which is given its address, so that it is destroyed after the
    // local channel reference.
    ByteArrayInputStream input(data, static_cast<int32_t>(size));
    CS_RCPtr<zvtest::FuzzInputChannel*> channel(new zvtest::FuzzInputChannel());
    channel->initialize(root, &input);
    // Several requests in a row, so that short headers meet the last full one.
    for (int request = 0; request < 4 && channel->available() > 0; ++request) {
        try {
            CS_InRequest in(CS_RCPtr<CS_Channel*>(channel.get()));
            try {
                readArguments(*channel.get(), in);
            } catch (const veltrane::Exception&) {
            }
            // Reached after both a full and a broken argument read. If this call or the
            // constructor throws a veltrane::Exception, the outer catch gives up only this request
            // and the loop goes on with the same channel.
            in.end();
        } catch (const veltrane::Exception&) {
        }
    }
    channel->release();
    if (CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->threadDetach();
    return 0;
}

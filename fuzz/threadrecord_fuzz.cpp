// A thread's situation record as the host sends it in request 200: the first
// byte picks the form (raw or stream), the rest is the request.
#include <cstddef>
#include <cstdint>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_ThreadMonitor.h"
#include "CS_ThreadMonitorPool.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CS_ThreadMonitorPool* pool = [] {
        auto* p = new CS_ThreadMonitorPool;
        p->initialize(0xFFFF, 0xFFFFFFFFu);
        return p;
    }();
    if (size < 1 || size > 1 << 16) return 0;
    CS_ThreadMonitor* monitor = pool->getMonitor();
    ByteArrayInputStream bytes(data + 1, static_cast<int32_t>(size - 1));
    DataInputStream in(&bytes);
    try {
        monitor->read(in, data[0] % 4);
        monitor->formatToLog(data[0] & 0x80);
        ByteArrayOutputStream outBytes;
        DataOutputStream out(&outBytes);
        monitor->write(out);
    } catch (...) {
    }
    pool->onThreadDetach();
    return 0;
}

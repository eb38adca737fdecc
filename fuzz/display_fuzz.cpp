// The display component fed arbitrary requests after a scripted initialisation:
// the first byte picks the host's display revision, the second the request id,
// the rest are its arguments (and whatever requests follow them). Nothing may
// crash, allocate beyond the request limits or recurse without bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPeers.h"
#include "DisplayPlatformStandIns.h"
#include "SessionDisplayState.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The request table's diagnostics go to standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 16)) return 0;
    const int16_t revision = static_cast<int16_t>(data[0] % 12);
    const CS_RequestId id = static_cast<int8_t>(data[1]);
    try {
        // The real object tables and renderer, with in-memory windows, cursors
        // and a small pixel-array backing store.
        zvtest::StandInDisplayPlatform platform;
        zvtest::DisplayPeers peers(revision, false);
        DisplayObjectTablesRIP::install();
        SessionDisplayState::setBackingStoreFactory(&zvtest::StandInDisplayPlatform::makeBackingStore);
        peers.env().session().bounds = DisplayRect{0, 0, 63, 63};
        peers.pair().client().setReadTimeout(0);
        peers.initialise();
        peers.send(id, std::vector<uint8_t>(data + 2, data + size));
    } catch (...) {
    }
    if (CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->threadDetach();
    return 0;
}

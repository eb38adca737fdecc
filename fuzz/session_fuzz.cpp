// The session component fed arbitrary host requests at any class revision, in
// a temporary home folder. Nothing may crash, hang, allocate beyond what a
// request's own bytes justify, or write outside the product folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SessionTestTree.h"
#include "TempHome.h"
#include "TimeScale.h"

// Input: one byte for the host's revision, then requests, each one byte
// choosing the id, a 16-bit length and that many argument bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const CS_RequestId kIds[] = {2,  5,  6,  7,  8,  9,  10, 12, 13, 14,
                                        19, 20, 25, 26, 29, 30, 31, 32, 40, 0x100B};
    constexpr size_t kIdCount = sizeof(kIds) / sizeof(kIds[0]);
    veltrane::TimeScale::set(0.001);
    zvtest::TempHome home;
    {
        zvtest::SessionTestTree tree(data[0] % 15);
        tree.session->init(&tree.parameters, L"fuzzhost", 1, 1);
        tree.tree.pair().toHost().take();
        tree.tree.hostSendFuzzInput(tree.session.get(), data, size, 1, kIds, kIdCount);
    }
    return 0;
}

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
        size_t at = 1;
        while (at + 3 <= size) {
            const CS_RequestId id = kIds[data[at] % kIdCount];
            size_t length = static_cast<size_t>(data[at + 1]) | (static_cast<size_t>(data[at + 2]) << 8);
            at += 3;
            if (length > size - at) length = size - at;
            std::vector<uint8_t> args(data + at, data + at + length);
            at += length;
            try {
                tree.tree.hostSend(tree.session.get(), id, args);
            } catch (...) {
            }
        }
        tree.tree.pair().toClient().close();
        try {
            while (tree.tree.clientDispatch() > 0) {
            }
        } catch (...) {
        }
    }
    return 0;
}

// The clipboard component fed arbitrary host requests from a host of any class
// revision. Nothing may crash, hang, read outside the transfer buffer or
// allocate beyond the component's limits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ClipboardTestTree.h"
#include "MemoryChannelPair.h"
#include "clipboard/ClipboardTransferBuffer.h"
#include "clipboard/PlatformClipboard.h"

namespace {

// Serves a buffer whose size comes from the requested format; starts no threads.
class FuzzPlatform : public PlatformClipboard {
public:
    void setSupportedFormats(const uint32_t*, const wchar_t* const*, int32_t) override {}
    bool getData(uint32_t, const wchar_t*, std::vector<uint8_t>*) override { return false; }
    void start(IGenericClipboard*, uint8_t) override {}
    void initServer() override {}
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void setClipboardOwner(uint8_t) override {}
    void stop() override {}
    bool requestData(uint32_t format, const wchar_t*, int32_t* length) override {
        const size_t n = format % 70000;
        if (n == 0) return false;
        *length = static_cast<int32_t>(n);
        ClipboardTransferBuffer::setTransferBuffer(std::vector<uint8_t>(n, 0x5A));
        return true;
    }
    int32_t readData(int32_t offset, uint8_t*, int32_t total) override {
        if (offset >= total) return 0;
        return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(total) - offset, 0xFFFF));
    }
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}
};

}  // namespace

// Input: one byte for the host's revision (or none known), then requests, each
// one byte choosing the id, a 16-bit length and that many argument bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::optional<int> revision;
    if (data[0] % 4 != 3) revision = data[0] % 4;
    zvtest::ClipboardTestTree tree(std::unique_ptr<PlatformClipboard>(new FuzzPlatform()), revision);
    static const CS_RequestId kIds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    tree.tree.hostSendFuzzInput(tree.component.get(), data, size, 1, kIds, sizeof(kIds) / sizeof(kIds[0]));
    ClipboardTransferBuffer::freeBuffer();
    return 0;
}

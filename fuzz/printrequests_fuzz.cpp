// The printing component fed arbitrary start, data and end requests from a
// host of any class revision. Nothing may crash, hang, read out of bounds or
// allocate beyond what a request's own bytes can justify; no file is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CS_RCPtr.h"
#include "MemoryChannelPair.h"
#include "PrintTestTree.h"
#include "printing/ZePrintClient.h"

namespace {

// Platform operations that do nothing, and no folder for save jobs.
class FuzzPrintClient : public ZePrintClient {
public:
    int beginRawJob(ClientPrintJob*) override { return 1; }
    int writeRawJob(ClientPrintJob* job, const uint8_t* data, size_t length) override {
        if (data == nullptr && length == 0) length = job->length();
        return static_cast<int>(length);
    }
    int endRawJob(ClientPrintJob*) override { return 1; }
    int openJobFile(ClientPrintJob*) override { return 0; }
    int printPdfJob(ClientPrintJob*) override { return 1; }

protected:
    bool getDownloadFolder(std::string&) override { return false; }
};

}  // namespace

// Input: one byte for the host's revision, then requests, each one byte
// choosing the id (1, 2, 3 or an id the component ignores), a 16-bit length
// and that many argument bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zvtest::PrintTestTree tree(CS_RCPtr<ZePrintClient*>(new FuzzPrintClient()), data[0] % 6);
    static const CS_RequestId kIds[] = {1, 2, 3, 4, 0x1000, 0x100B};
    tree.tree.hostSendFuzzInput(tree.component.get(), data, size, 1, kIds, sizeof(kIds) / sizeof(kIds[0]));
    return 0;
}

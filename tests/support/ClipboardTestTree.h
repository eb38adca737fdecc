#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"
#include "TestHostTree.h"
#include "clipboard/ClipboardComponent.h"

namespace zvtest {

// One clipboard situation: flag word, module word, id.
struct ClipSituation {
    uint32_t flags;
    uint32_t module;
    int id;
    bool operator==(const ClipSituation& o) const {
        return flags == o.flags && module == o.module && id == o.id;
    }
};
std::ostream& operator<<(std::ostream& out, const ClipSituation& s);

// Keeps every situation recorded through it, then records it as the plain monitor does.
class ClipRecordingMonitor : public CS_ProgramMonitor {
public:
    int respondToSituation(uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                           veltrane::FormatArgs args) override;
    using CS_ProgramMonitor::respondToSituation;
    std::vector<ClipSituation> take();

private:
    std::mutex m_mutex;
    std::vector<ClipSituation> m_records;
};

// Compact ints as they travel (for building request arguments).
std::vector<uint8_t> compactInt(int32_t value);

// A clipboard component under the client root of an in-memory tree, with its
// host half "Test::ClipboardHost" of the given class revision (none: unknown);
// the process-wide monitor records while the tree lives.
class ClipboardTestTree {
public:
    static constexpr const wchar_t* kHostHalf = L"Test::ClipboardHost";

    ClipboardTestTree(std::unique_ptr<PlatformClipboard> platform, std::optional<int> hostRevision);
    ~ClipboardTestTree();

    // The host's request; the bytes the client answered.
    std::vector<uint8_t> send(CS_RequestId id, const std::vector<uint8_t>& args = {});
    // The reply header the component's replies begin with.
    std::vector<uint8_t> replyHeader() const;
    CS_RCPtr<TestComponent*> hostHalf() const { return m_hostHalf; }

    TestHostTree tree;
    CS_RCPtr<ClipRecordingMonitor*> monitor;
    CS_RCPtr<ClipboardComponent*> component;

private:
    CS_RCPtr<TestComponent*> m_hostHalf;
    CS_RCPtr<CS_ProgramMonitor> m_previous;
};

}  // namespace zvtest

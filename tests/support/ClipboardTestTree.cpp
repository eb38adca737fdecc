/*
 * Sets up a clipboard component below a test tree's root, with a matching host half, and records
 * the situations reported meanwhile. The constructor installs the recording monitor before it
 * creates the component, so reports from creation are caught too. Tests then send requests through
 * the tree and compare the bytes and the recorded situations with what they expect. The destructor
 * releases the component before it restores the previous monitor.
 */
#include "ClipboardTestTree.h"

#include "CS_IdManager.h"
#include "CS_Version.h"

namespace zvtest {

std::ostream& operator<<(std::ostream& out, const ClipSituation& s) {
    return out << std::hex << "{0x" << s.flags << ", 0x" << s.module << std::dec << ", " << s.id << "}";
}

int ClipRecordingMonitor::respondToSituation(uint32_t flags, uint32_t module, int situation,
                                             const wchar_t* format, veltrane::FormatArgs args) {
    {
        // The lock covers only the record and is released before the base class runs, so take() is
        // never held up by that call.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back({flags, module, situation});
    }
    return CS_ProgramMonitor::respondToSituation(flags, module, situation, format, args);
}

std::vector<ClipSituation> ClipRecordingMonitor::take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<ClipSituation> out;
    out.swap(m_records);
    return out;
}

// Writes a signed integer in one to five bytes, high bits first, choosing the shortest form whose
// range holds it. Thus -1 becomes 7F, 64 becomes 80 40 and 1000 becomes 87 68.
std::vector<uint8_t> compactInt(int32_t v) {
    std::vector<uint8_t> b;
    const uint32_t u = static_cast<uint32_t>(v);
    if (v >= -64 && v <= 63) {
        b.push_back(static_cast<uint8_t>(u & 0x7F));
    } else if (v >= -8192 && v <= 8191) {
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F)));
        b.push_back(static_cast<uint8_t>(u & 0x7F));
    } else if (v >= -(1 << 28) && v <= (1 << 28) - 1) {
        // Three groups of 7 bits and a full last byte make 29 bits: 10000 becomes 80 80 27 10. The
        // five-byte form below adds 3 bits to reach 32.
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 22) & 0x7F)));
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 15) & 0x7F)));
        b.push_back(static_cast<uint8_t>((u >> 8) & 0x7F));
        b.push_back(static_cast<uint8_t>(u & 0xFF));
    } else {
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 25) & 0x7F)));
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 18) & 0x7F)));
        b.push_back(static_cast<uint8_t>(0x80 | ((u >> 11) & 0x7F)));
        b.push_back(static_cast<uint8_t>((u >> 3) & 0xFF));
        b.push_back(static_cast<uint8_t>(u & 0x07));
    }
    return b;
}

ClipboardTestTree::ClipboardTestTree(std::unique_ptr<PlatformClipboard> platform,
                                     std::optional<int> hostRevision)
    : tree(4), monitor(new ClipRecordingMonitor()), component(new ClipboardComponent(std::move(platform))) {
    m_previous = CS_ProgramMonitor::setProcessMonitor(monitor.get());
    // Without a revision the root's version for the host half is left as the tree set it up.
    if (hostRevision)
        tree.root()->setClassVersion(kHostHalf, CS_Version(4, 0, static_cast<int16_t>(*hostRevision), 0));
    // One id serves both halves, so that the host half corresponds to this component.
    uint32_t id = tree.root()->getIdManager()->allocate();
    component->onCreate(CS_RCPtr<CS_Component*>(tree.root()), static_cast<int32_t>(id),
                        ClipboardComponent::kClassName, kHostHalf, nullptr);
    component->initialize();
    m_hostHalf = tree.hostHalf(tree.root().get())->addChild(static_cast<int32_t>(id), kHostHalf);
}

ClipboardTestTree::~ClipboardTestTree() {
    // An exception leaving a destructor would end the process, and the monitor must be restored in
    // any case.
    try {
        component->release(CS_Component::kReleaseLocal, 5);
    } catch (...) {
    }
    component = nullptr;
    CS_ProgramMonitor::setProcessMonitor(m_previous.get());
}

std::vector<uint8_t> ClipboardTestTree::send(CS_RequestId id, const std::vector<uint8_t>& args) {
    return tree.exchange(component.get(), id, args);
}

std::vector<uint8_t> ClipboardTestTree::replyHeader() const {
    return {0x40, 0x01, static_cast<uint8_t>(component->getId()), 0xA0, 0x02};
}

}  // namespace zvtest

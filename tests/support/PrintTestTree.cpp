/*
 * Encodes print requests byte by byte and runs them against a component in a test tree, so that
 * replies and recorded situations can be compared with expected ones. The argument builders append
 * to one byte vector, which makes the order of the calls the layout of the request. The tree's
 * constructor attaches the component, its host half and its monitor; after that, send passes
 * encoded arguments through the tree, and reply builds the hex to compare the answer with.
 */
#include "PrintTestTree.h"

#include "CS_IdManager.h"
#include "CS_Version.h"
#include "LoopbackFixtures.h"

namespace zvtest {

// Returns to decimal before the situation, so flags 16 and situation 3020 print as 0x10 and 3020.
std::ostream& operator<<(std::ostream& out, const PrintRecord& r) {
    return out << std::hex << "{0x" << r.flags << ", 0x" << r.module << std::dec << ", " << r.situation
               << ", \"" << narrow(r.text) << "\"}";
}

int RecordingMonitor::respondToSituation(uint32_t flags, uint32_t module, int situation,
                                         const wchar_t* format, veltrane::FormatArgs args) {
    {
        // The lock ends before the base call, because a std::mutex must not be locked again by its
        // own thread should that call come back here.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_records.push_back(
            {flags, module, situation, format != nullptr ? veltrane::WideFormat::format(format, args) : L""});
    }
    return CS_ProgramMonitor::respondToSituation(flags, module, situation, format, args);
}

std::vector<PrintRecord> RecordingMonitor::take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Swapping under the lock empties the store, so a record is handed out once.
    std::vector<PrintRecord> out;
    out.swap(m_records);
    return out;
}

PrintArgs& PrintArgs::boolean(bool v) {
    m_bytes.push_back(v ? 1 : 0);
    return *this;
}

PrintArgs& PrintArgs::str(const std::string& text) {
    // The prefix holds 16 bits, so text must stay within 65535 bytes; a length of 300 gives 01 2C.
    m_bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
    m_bytes.push_back(static_cast<uint8_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    return *this;
}

PrintArgs& PrintArgs::opt(const std::optional<std::string>& text) {
    boolean(text.has_value());
    return text ? str(*text) : *this;
}

// Picks the shortest of the 1, 2, 4 and 5 byte forms that keeps the sign bit; there is no
// three-byte form. For example, -1 gives 7F, 300 gives 82 2C and 8192 gives 80 80 20 00.
PrintArgs& PrintArgs::i(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    if (v >= -64 && v <= 63) {
        m_bytes.push_back(static_cast<uint8_t>(u & 0x7F));
    } else if (v >= -8192 && v <= 8191) {
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>(u & 0x7F));
    } else if (v >= -(1 << 28) && v <= (1 << 28) - 1) {
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 22) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 15) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>((u >> 8) & 0x7F));
        m_bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    } else {
        // The bits split 7+7+7+8+3 = 32, so this form holds the full int32_t range; 1 << 28 gives
        // 88 80 80 00 00.
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 25) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 18) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>(0x80 | ((u >> 11) & 0x7F)));
        m_bytes.push_back(static_cast<uint8_t>((u >> 3) & 0xFF));
        m_bytes.push_back(static_cast<uint8_t>(u & 0x07));
    }
    return *this;
}

PrintArgs& PrintArgs::raw(const std::string& bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> startJobArgs(const PrintJobArgs& j) {
    return PrintArgs()
        .opt(j.id)
        .opt(j.target)
        .opt(j.title)
        .opt(std::nullopt)
        .i(j.action)
        .i(0)
        .i(j.format)
        .i(j.streaming)
        .i(j.copies)
        .opt(std::nullopt)
        .i(0)
        .i(0)
        .bytes();
}

std::vector<uint8_t> writeJobArgs(const std::string& id, const std::string& data) {
    // The id always gets a presence byte of 1, and the data has only its compact length before it:
    // "j1" with "abc" gives 01 00 02 6A 31 03 61 62 63.
    return PrintArgs().opt(id).i(static_cast<int32_t>(data.size())).raw(data).bytes();
}

std::vector<uint8_t> endJobArgs(const std::string& id) { return PrintArgs().opt(id).bytes(); }

PrintTestTree::PrintTestTree(const CS_RCPtr<ZePrintClient*>& made, std::optional<int> hostRevision)
    : tree(4), monitor(new RecordingMonitor()), component(made) {
    if (hostRevision)
        tree.root()->setClassVersion(kHostHalf, CS_Version(4, 0, static_cast<int16_t>(*hostRevision), 0));
    uint32_t id = tree.root()->getIdManager()->allocate();
    component->onCreate(CS_RCPtr<CS_Component*>(tree.root()), static_cast<int32_t>(id),
                        ZePrintClient::kClassName, kHostHalf, nullptr);
    component->initialize();
    // Set after initialize, so take() returns nothing recorded during the set-up above.
    component->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(monitor.get()), 0);
    tree.hostHalf(tree.root().get())->addChild(static_cast<int32_t>(id), kHostHalf);
}

// The caller may still hold the component, so the monitor is detached before this object lets go
// of it.
PrintTestTree::~PrintTestTree() { component->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0); }

std::vector<uint8_t> PrintTestTree::send(CS_RequestId id, const std::vector<uint8_t>& args) {
    return tree.exchange(component.get(), id, args);
}

std::string PrintTestTree::reply(int32_t result) const {
    // Only the low byte of the component id goes in, so the id must fit in one byte.
    std::vector<uint8_t> expected = {0x40, 0x01, static_cast<uint8_t>(component->getId()), 0xA0, 0x02};
    std::vector<uint8_t> value = PrintArgs().i(result).bytes();
    expected.insert(expected.end(), value.begin(), value.end());
    return toHex(expected);
}

std::string PrintTestTree::end(const std::string& id) { return toHex(send(3, endJobArgs(id))); }

}  // namespace zvtest
